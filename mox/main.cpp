#include "mox/run.h"

int main(int argc, char** argv)
{
    return mox_main(argc, argv);
}
