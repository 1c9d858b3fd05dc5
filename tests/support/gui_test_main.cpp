// Entry of the interface's test programs.
#include <memory>

#include <QApplication>

#include "support/test_program.h"

int main(int argc, char** argv)
{
    return orsanel::test::run_test_program(argc, argv, [](int& app_argc, char** app_argv) {
        return std::unique_ptr<QCoreApplication>(std::make_unique<QApplication>(app_argc, app_argv));
    });
}
