// Program entry: hands over to the application object.
#include "app/EntryPoint.h"

int main(int argc, char** argv) {
    return RunApplication(argc, argv);
}
