#include "app/StartUp.h"

#include "app/CMorwindQuillonApp.h"

int RunQuillon(int argc, char** argv) {
  CMorwindQuillonApp app(argc, argv);
  app.InitInstance();  // always false: the main window's modal loop was the main loop
  return app.ExitInstance();
}
