/*
 * Sizes the line buffer, at least one byte so Feed advances.
 */
#include "praxsdrv/CSaneLineAssembler.h"

CSaneLineAssembler::CSaneLineAssembler(size_t bytesPerLine)
    : m_bpl(std::max<size_t>(bytesPerLine, 1)), m_partial(m_bpl) {}
