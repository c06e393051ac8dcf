#include "model/DataStructures.h"
