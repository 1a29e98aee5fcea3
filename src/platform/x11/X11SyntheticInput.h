#pragma once

// Whether this application can post synthetic key presses to other windows: it runs on the X11
// platform and the server offers the XTEST extension.
namespace X11SyntheticInput {

bool isAvailable();

} // namespace X11SyntheticInput
