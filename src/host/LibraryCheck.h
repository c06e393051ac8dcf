#pragma once

#include <string>

// The interface check's library steps, run inside kalibrix-kernel-host so that a library that
// crashes or hangs ends this process, not the program that checks. Writes the records described
// in kernel/KernelHost.h to `fd` as it goes. The calc result is shown with `decimalSeparator`.
// Returns the exit status.
int RunLibraryCheck(const std::string& fileName, char decimalSeparator, int fd);
