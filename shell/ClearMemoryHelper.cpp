/*
 * Releases free heap pages with malloc_trim, then processes pending events once.
 */
#include "shell/ClearMemoryHelper.h"

#include <QCoreApplication>

#include <malloc.h>

void ClearMemory()
{
    malloc_trim(0);
    QCoreApplication::processEvents();
}
