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

int RunApplication(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Dunmarrow"));
  QApplication::setDesktopFileName(QStringLiteral("dunmarrow"));
  QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("dunmarrow")));

  // The settings switches are read from the program's own arguments; what Qt took for
  // itself (-platform and the like) is gone from them by now.
  std::vector<std::string> args;
  std::string sourceFile;
  const QStringList arguments = QApplication::arguments();
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    args.push_back(arguments[i].toStdString());
    if (arguments[i] == QStringLiteral("-config")) {
      if (i + 1 < arguments.size()) args.push_back(arguments[++i].toStdString());
    } else if (arguments[i] != QStringLiteral("-appsettingsdir")) {
      sourceFile = QFileInfo(arguments[i]).absoluteFilePath().toStdString();
    }
  }
  ParseSettingsSwitches(args);

  TDunmarrowMainForm mainForm;
  TViewCSVFileForm viewForm(&mainForm);
  TNDJSettingsForm settingsForm(&mainForm);
  mainForm.SetViewCSVFileForm(&viewForm);
  mainForm.SetNDJSettingsForm(&settingsForm);
  if (!sourceFile.empty()) mainForm.SetSourceFileName(sourceFile);
  mainForm.show();
  return QApplication::exec();
}

}  // namespace dunmarrow
