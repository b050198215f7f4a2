// The medifolio-department executable: edition code 1.
#include "main/startup.h"

int main(int argc, char **argv)
{
    return RunMedifolio(argc, argv, MEDIFOLIO_EDITION);
}
