// The medifolio-hospital executable: edition code 2.
#include "main/startup.h"

int main(int argc, char **argv)
{
    return RunMedifolio(argc, argv, MEDIFOLIO_EDITION);
}
