#include "gui/application.h"

int main(int argc, char** argv)
{
    return orsanel::app_main(argc, argv);
}
