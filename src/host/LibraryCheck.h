#pragma once

#include <string>
#include <vector>

// The interface check's library steps, run inside kalibrix-kernel-host so that a library that
// crashes or hangs ends this process, not the program that checks. Writes the records described
// in kernel/KernelHost.h to `fd` as it goes. The calc result is shown with `decimalSeparator`.
// A library that exports residualcount and calcresiduals is asked for its residuals at
// `midpoint` (the box's midpoint; none when empty). Returns the exit status.
int RunLibraryCheck(const std::string& fileName, char decimalSeparator, int fd,
                    const std::vector<double>& midpoint = {});
