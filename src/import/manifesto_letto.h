#pragma once
// Moved to archivio/manifesto.h; kept for the files that still include it here.
#include "archivio/manifesto.h"
