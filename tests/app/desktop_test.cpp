// What the program sets up before its first window: Qt's own texts in German, the
// Tahoma-compatible font of fonts-wine where Tahoma is missing, the application icon
// on every window; and without the translation or the font the window still opens.
#include "app/Desktop.h"
#include "app/Startup.h"
#include "app/frmAuthentification.h"
#include "app/frmMain.h"
#include "widgets/Fonts.h"
#include "fixtures/HangGuard.h"
#include "fixtures/TempAppDir.h"

#include <gtest/gtest.h>
#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTranslator>

#include <memory>

using namespace morvane;
using namespace morvane::test;

namespace {

QString cancelText() {
    QDialogButtonBox box(QDialogButtonBox::Cancel);
    return box.button(QDialogButtonBox::Cancel)->text();
}

QStringList contextMenuTexts() {
    QLineEdit edit;
    std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    QStringList texts;
    for (const QAction* action : menu->actions())
        texts << action->text().section(QLatin1Char('\t'), 0, 0); // without the shortcut
    return texts;
}

// The start main() runs: the window is shown in its font at once; Qt's German texts
// and the icon, which its first paint does not show, follow that paint. First in this
// file, before any other test sets them up.
TEST(ProgramStart, GermanTextsAndTheIconFollowTheFirstPaint) {
    TempAppDir app;
    const auto window = openMainWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(QApplication::windowIcon().isNull()) << "not before the first paint";
    EXPECT_EQ(cancelText(), QStringLiteral("Cancel")) << "not before the first paint";

    EXPECT_TRUE(waitUntil([] { return !QApplication::windowIcon().isNull(); }, std::chrono::milliseconds(10000)));
    EXPECT_EQ(cancelText(), QStringLiteral("Abbrechen"));
    EXPECT_EQ(window->windowIcon().cacheKey(), QApplication::windowIcon().cacheKey());

    // The tests after this one start without either.
    qDeleteAll(QCoreApplication::instance()->findChildren<QTranslator*>(Qt::FindDirectChildrenOnly));
    QApplication::setWindowIcon(QIcon());
}

TEST(GermanStandardTexts, StandardButtonsAndContextMenusSpeakGerman) {
    QObject owner;
    ASSERT_NE(installGermanStandardTexts(owner, QLibraryInfo::path(QLibraryInfo::TranslationsPath)), nullptr)
        << "qtbase_de.qm of qt6-translations-l10n is missing";
    EXPECT_EQ(cancelText(), QStringLiteral("Abbrechen"));
    const QStringList menu = contextMenuTexts();
    for (const QString& german : {QStringLiteral("&Rückgängig"), QStringLiteral("&Kopieren"), QStringLiteral("Einf&ügen")})
        EXPECT_TRUE(menu.contains(german)) << menu.join(QLatin1Char('|')).toStdString();
}

TEST(GermanStandardTexts, WithoutTheFilesTheWindowStillOpensInQtsEnglish) {
    QTemporaryDir noTranslations;
    QObject owner;
    EXPECT_EQ(installGermanStandardTexts(owner, noTranslations.path()), nullptr);
    EXPECT_EQ(cancelText(), QStringLiteral("Cancel"));

    TempAppDir app;
    prepareDesktop({noTranslations.path(), noTranslations.path()});
    frmMain window;
    window.show();
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.windowTitle().startsWith(QStringLiteral("Morvane Version ")));
}

TEST(DesignedFont, TheTahomaOfFontsWineIsLoadedWhereTahomaIsMissing) {
    if (QFontDatabase::families().contains(QStringLiteral("Tahoma")))
        GTEST_SKIP() << "Tahoma is installed on this machine";
    QTemporaryDir noFonts;
    EXPECT_FALSE(loadTahomaWhereMissing(noFonts.path()));
    EXPECT_NE(QFontInfo(tahomaFont(12)).family(), QStringLiteral("Tahoma"));

    ASSERT_TRUE(loadTahomaWhereMissing()) << "fonts-wine's tahoma.ttf is missing";
    EXPECT_EQ(QFontInfo(tahomaFont(12)).family(), QStringLiteral("Tahoma"));
    QFont bold = tahomaFont(12);
    bold.setBold(true);
    EXPECT_TRUE(QFontInfo(bold).bold());
    EXPECT_EQ(QFontInfo(bold).family(), QStringLiteral("Tahoma"));
}

TEST(ApplicationIcon, EveryWindowCarriesItInAllItsSizes) {
    const QIcon icon = applicationIcon();
    QList<QSize> sizes;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        sizes << QSize(size, size);
    EXPECT_EQ(icon.availableSizes(), sizes);

    TempAppDir app;
    prepareDesktop();
    frmMain window;
    frmAuthentification password(&window);
    for (const QWidget* shown : {static_cast<QWidget*>(&window), static_cast<QWidget*>(&password)})
        EXPECT_EQ(shown->windowIcon().cacheKey(), QApplication::windowIcon().cacheKey()) << shown->objectName().toStdString();
    EXPECT_FALSE(window.windowIcon().pixmap(32, 32).isNull());
}

} // namespace
