#pragma once

#include <string>

#include "stages/colourMask.h"

// Sets one colour's bounds in the colour profile at `path` (options/colourProfile.h) and keeps
// everything else as the file holds it now, not as it was when the run read it: the file is read
// again for each update, under an advisory lock (flock) on its directory that every update takes,
// so that a calibration of the other colour running at the same time and an edit by hand made in
// the meantime both survive. Creates the profile when there is none. Throws OutputFailure, also
// when the file is no longer a profile.
void updateProfileColour(const std::string& path, const std::string& colour,
                         const HsvBounds& bounds);
