// Gives the pages plumo trusts the components they script: every web process plumo starts
// loads the extension from the box's web-extensions folder (beside the program, or
// lib/plumo/web-extensions/ in an installed tree: box_folders.h) and receives the origins of
// plumo.conf's "[scripting] origins". Call before the first web view is made.
#pragma once

namespace plumo {

void EnablePageScripting();

}  // namespace plumo
