#pragma once

// Gives the heap's free pages back to the system, then lets the message loop process what is
// pending once.
void ClearMemory();
