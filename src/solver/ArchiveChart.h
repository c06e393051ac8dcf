#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "files/EvaluationArchive.h"
#include "solver/Displays.h"

// The picture of an evaluation archive: every evaluation's cost against one parameter's value,
// a dot coloured by the epoch that asked for it (early blue, late red), so that a user sees
// which parameters the cost reacts to and where the search went.

struct TScatterDot {
  long double X = 0.0L;
  long double Cost = 0.0L;
  int32_t Epoch = 0;
};

struct TArchivePicture {
  std::string Parameter;  // the name the x axis shows
  std::vector<TScatterDot> Dots;
  int32_t LastEpoch = 0;
};

// The evaluations with a cost of the searches the archive holds last (every start of them), for
// `parameter`: a name of the definition file or its number from 1. Raises EKalibrixError naming
// the parameters when there is no such one, and when the archive holds no search.
TArchivePicture ReadArchivePicture(TEvaluationArchive& archive, const std::string& parameter);

// The parameter names of a search as the archive keeps them.
std::vector<std::string> ArchivedParameterNames(const TArchivedSearch& search);

// Draws the picture on the whole box: the dots, the axes' end values, the parameter's name, and
// the epochs' colours. logCost: the cost axis in decades (costs at or below zero are left out).
void PaintArchivePicture(TPaintBox& box, const TArchivePicture& picture, bool logCost);

// The dot colour of `epoch` among epochs 0 .. lastEpoch.
TColor EpochColor(int32_t epoch, int32_t lastEpoch);
