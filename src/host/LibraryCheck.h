#pragma once

#include <string>
#include <vector>

// The interface check's library steps, run inside kalibrix-kernel-host so that a library that
// crashes or hangs ends this process, not the program that checks. Writes the records described
// in kernel/KernelHost.h to `fd` as it goes. The calc result is shown with `decimalSeparator`.
// After the specified calc step, calc is called again at the same point, or, given the box's
// `midpoint` (see CheckMidpoint), twice at that.
// A library that exports residualcount and calcresiduals is asked for its residuals at the
// midpoint too. Returns the exit status.
int RunLibraryCheck(const std::string& fileName, char decimalSeparator,
                    const std::vector<double>& midpoint, int fd);
