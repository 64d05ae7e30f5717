// The toolkit's own texts (file dialogs, edit menus, standard buttons) in the
// language of the interface.
#pragma once

#include <QString>

class QTranslator;

namespace DuiLib {

// The language every skin of this program is written in.
inline const char kInterfaceLanguage[] = "zh_CN";

// Loads the toolkit's translations for the language from the system's
// translation folder (or the folder given) into the running application,
// which owns the translator returned; null when none is found there, and the
// toolkit then speaks English.
QTranslator* InstallToolkitTranslations(const QString& language = QString::fromLatin1(kInterfaceLanguage),
                                const QString& folder = QString());

} // namespace DuiLib
