// The work Relauncher does on start, in its own folder: leave the marker file, then run a
// follow-up installer silently if one was placed there.
#pragma once

// Never fails: a marker that cannot be made, a missing installer or a failed launch are ignored.
void RunPostInstallSteps();
