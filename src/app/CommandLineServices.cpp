#include "app/CommandLineServices.h"

namespace {
IConvertSteps* g_convertSteps = nullptr;
}

IConvertSteps* ProgramConvertSteps() {
    return g_convertSteps;
}
void SetProgramConvertSteps(IConvertSteps* steps) {
    g_convertSteps = steps;
}
