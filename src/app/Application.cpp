/*
 * Builds the application object, the main window and its two helper forms on the stack, hands the
 * helpers to the main window, and blocks in the event loop until the exit status is known.
 */
#include "app/Application.h"

#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QFileInfo>
#include <QIcon>

#include "app/DunmarrowMainForm.h"
#include "app/NDJSettingsForm.h"
#include "app/ViewCSVFileForm.h"
#include "settings/AppFolder.h"

namespace dunmarrow {

int RunApplication(int& argc, char** argv, const std::vector<std::string>& settingsSwitches,
                   const std::string& sourceFile) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Dunmarrow"));
  QApplication::setDesktopFileName(QStringLiteral("dunmarrow"));
  QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("dunmarrow")));
  ParseSettingsSwitches(settingsSwitches);

  TDunmarrowMainForm mainForm;
  // Both forms are declared after mainForm, so they are destroyed before the window they point to.
  TViewCSVFileForm viewForm(&mainForm);
  TNDJSettingsForm settingsForm(&mainForm);
  mainForm.SetViewCSVFileForm(&viewForm);
  mainForm.SetNDJSettingsForm(&settingsForm);
  // A relative path is resolved against the current directory: "data/a.ndjson" started in "/srv"
  // is passed on as "/srv/data/a.ndjson".
  if (!sourceFile.empty())
    mainForm.SetSourceFileName(QFileInfo(QString::fromStdString(sourceFile)).absoluteFilePath().toStdString());
  mainForm.show();
  return QApplication::exec();
}

}  // namespace dunmarrow
