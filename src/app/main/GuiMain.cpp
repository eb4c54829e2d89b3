// Program entry of the windowed program "velmora-gui": hands over to the application object.
#include "app/EntryPoint.h"

int main(int argc, char** argv) {
    return RunApplication(argc, argv);
}
