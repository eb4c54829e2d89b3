// Linked into every fuzz target that reaches the file-format writers: their work stays on the
// target's thread, so that an input reaches the same branches in every run (libFuzzer keeps the
// inputs that reach new ones, and with helper threads the one that first comes to a shared wait
// decides which branches are counted).
#include "formats/PdfImageObjects.h"

namespace {
const bool kWriterOnItsThread = (KeepPdfWriterOnItsThread(), true);
}
