#pragma once

#include <string>
#include <vector>

#include "control/SearchSettings.h"

// The configuration file: an INI file with the sections CostFunction and Solver holding the
// eight search settings.
//
// Paths in a configuration file (FileName, ParamDefinitionFileName, ResultFile) that are relative
// are taken relative to the folder of the configuration file, so a configuration and the files
// beside it can be moved or run from anywhere together. Reading applies them as absolute paths;
// saving keeps a path as the file wrote it while it still means the path held, and writes a
// changed path as held.

// Reads the file and applies its keys to the holder through its setters, in this order:
// FileName, StaticArguments, ParamDefinitionFileName, Interface, MaxEpochs, SearchDirection,
// ResultFile, SearchAlgorithm, Population, then the stopping rule and cache of [Solver]
// (StopAfterStall, StopTolerance, ReuseEvaluations) at once, then the [Parallel] section
// (KernelInstances, Starts, IsolateLibraryKernel) at once. A file that does not exist applies
// every default. The first failing key ends the reading: the keys before it stay applied, the
// later ones are untouched. When failedKey is given, it names the key being applied when an
// error left this function ("Section/Key"), or is empty when none was. A value that is
// tolerated but probably not meant (a SearchAlgorithm the program does not know, read as
// numerical gradient descent) adds a line for the user to notices, when given.
void ReadConfiguration(const std::string& fileName, ISearchSettingsHolder& holder,
                       std::string* failedKey = nullptr,
                       std::vector<std::string>* notices = nullptr);

// Writes the eight keys in the order FileName, StaticArguments, ParamDefinitionFileName,
// Interface, MaxEpochs, SearchDirection, ResultFile, SearchAlgorithm, then Population,
// StopAfterStall,
// StopTolerance, ReuseEvaluations and the [Parallel] keys, each of these only when it differs
// from its default or stands in the file already (so a file of the eight keys stays byte for
// byte), each in place; every other
// line of an existing file stays. Creates the file when missing. The file is replaced as a whole
// once all keys are set, so a failed save leaves it as it was. Errors name the file.
void SaveConfiguration(const std::string& fileName, const TSearchSettings& settings);

// The integer value of a text of optional sign and decimal digits. EConvertError quoting the text
// when it is none; ERangeError when it does not fit 64 bits.
int64_t TextToInteger(const std::string& text);

// A path of a configuration file as it applies: empty and absolute paths unchanged, a relative
// path joined to the configuration file's folder (made absolute).
std::string ResolveConfigPath(const std::string& configFileName, const std::string& path);
