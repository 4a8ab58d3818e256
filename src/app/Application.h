// The program's window side: the application object, the main window, the viewer and
// the settings dialog, and the event loop.
#ifndef DUNMARROW_APP_APPLICATION_H_
#define DUNMARROW_APP_APPLICATION_H_

namespace dunmarrow {

// Runs the windows until the main window closes; returns the process exit status.
// `argv` may hold the settings switches ("-config FILE", "-appsettingsdir") and a
// source file to open.
int RunApplication(int argc, char** argv);

}  // namespace dunmarrow

#endif  // DUNMARROW_APP_APPLICATION_H_
