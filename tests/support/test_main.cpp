// Entry of the engine's test programs: no widgets, so they link the core library only.
#include <memory>

#include <QGuiApplication>

#include "support/test_program.h"

int main(int argc, char** argv)
{
    return orsanel::test::run_test_program(argc, argv, [](int& app_argc, char** app_argv) {
        return std::unique_ptr<QCoreApplication>(std::make_unique<QGuiApplication>(app_argc, app_argv));
    });
}
