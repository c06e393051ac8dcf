/*
 * Maps interface kinds to their configuration texts and back through one set of constants, so both
 * directions agree.
 */
#include "kernel/KernelInterface.h"

namespace {

const char* const kLibraryText = "DLL";
const char* const kNamedPipeText = "NamedPipe";
const char* const kUndefinedText = "undefined";

}  // namespace

std::string KernelInterfaceToText(TKernelInterface kind) {
  switch (kind) {
    case ikLibrary:
      return kLibraryText;
    case ikNamedPipe:
      return kNamedPipeText;
    // ikInProcess lands here too, so it reads back as ikUndefined: that kind does not survive a
    // round trip.
    default:
      return kUndefinedText;
  }
}

TKernelInterface TextToKernelInterface(std::string_view text) {
  if (text == kLibraryText) return ikLibrary;
  if (text == kNamedPipeText) return ikNamedPipe;
  return ikUndefined;
}
