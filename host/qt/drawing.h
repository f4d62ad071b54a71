#pragma once

// How the backend draws its windows and web views.

namespace mirelkin::host::qt {

// Chooses, before the application object exists, how to draw, and sets Qt
// up for it. Where an X11 display's only GL is a software rasteriser (no
// direct rendering path: Xvfb, many remote desktops and virtual machines),
// drawing every frame through it costs more than drawing in software
// directly, and loading it alone costs about a hundred megabytes and a good
// part of a second: Qt Quick's software renderer with Qt's GL integration
// off is chosen there. Everywhere else (a display with a GPU path, Wayland,
// another platform), and whenever the user has chosen a GL integration or a
// scene graph backend in the environment, the platform's default stays. The
// user sees nothing of it but speed. Main thread, once.
void choose_drawing();

}  // namespace mirelkin::host::qt
