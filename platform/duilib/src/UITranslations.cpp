#include "duilib/UITranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <glog/logging.h>

namespace DuiLib {

QTranslator* InstallToolkitTranslations(const QString& language, const QString& folder)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return nullptr;
    const QString from = folder.isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : folder;
    // "qt_" names the catalogue that pulls in the toolkit's modules (qtbase
    // and its siblings) present in the folder.
    auto* translator = new QTranslator(app);
    if (!translator->load(QLocale(language), QStringLiteral("qt"), QStringLiteral("_"), from) ||
        !QCoreApplication::installTranslator(translator)) {
        LOG(WARNING) << "[InstallToolkitTranslations]==>no toolkit texts for " << language.toStdString() << " in "
                     << from.toStdString() << "; dialogs keep their English labels";
        delete translator;
        return nullptr;
    }
    return translator;
}

} // namespace DuiLib
