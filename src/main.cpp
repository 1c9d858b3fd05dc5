#include <cstdio>
#include <exception>

#include "app/application.h"

int main(int argc, char** argv)
{
    try {
        return orsanel::app_main(argc, argv);
    } catch (const std::exception& error) {
        // Before the log exists (folders or log file unavailable): nowhere else to say it.
        std::fprintf(stderr, "Orsanel : %s\n", error.what());
        return 1;
    }
}
