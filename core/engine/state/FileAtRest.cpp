#include "engine/state/FileAtRest.h"

bool fileAtRest(const nr_file& file) { return file.heldFile.atRest(file.container.finishedEnd); }
