#pragma once

#include <functional>
#include <memory>

class QCoreApplication;

namespace orsanel::test {

// Makes the test program's application object: a QGuiApplication for the engine's tests, which
// draw PDFs but show no widget; a QApplication for the interface's.
using MakeApplication = std::function<std::unique_ptr<QCoreApplication>(int& argc, char** argv)>;

// Sets up the isolated environment every test runs in, then runs the tests. Returns the exit code.
int run_test_program(int argc, char** argv, const MakeApplication& make_application);

}  // namespace orsanel::test
