// The medifolio executable: edition code 0.
#include "main/startup.h"

int main(int argc, char **argv)
{
    return RunMedifolio(argc, argv, MEDIFOLIO_EDITION);
}
