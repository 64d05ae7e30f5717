#include <glog/logging.h>

// The updater: reads the update description named on its command line,
// downloads the package and starts it.
int main(int argc, char** argv)
{
    google::InitGoogleLogging(argv[0]);
    return 0;
}
