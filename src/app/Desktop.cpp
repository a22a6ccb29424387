/*
 * Prepares the application around its first window in two steps: loading the font, then installing
 * Qt's German translator and setting the window icon. prepareDesktop runs both steps at once.
 * finishDesktopAfterFirstPaint defers the second step until the window's first paint has finished,
 * using an event filter that is a child of the window.
 */
#include "app/Desktop.h"
#include "widgets/Fonts.h"

#include <QApplication>
#include <QEvent>
#include <QLibraryInfo>
#include <QTimer>
#include <QTranslator>
#include <QWidget>

namespace morvane {

QTranslator* installGermanStandardTexts(QObject& owner, const QString& folder) {
    auto* translator = new QTranslator(&owner);
    // If loading or installing fails, the translator is deleted so the owner does not keep an
    // unused one.
    if (!translator->load(QStringLiteral("qtbase_de"), folder) || !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return nullptr;
    }
    return translator;
}

QIcon applicationIcon() {
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/morvane/icons/morvane-%1.png").arg(size), QSize(size, size));
    return icon;
}

void prepareFirstPaint(const DesktopFolders& folders) {
    // An empty fonts folder falls back to wineFontFolder.
    loadTahomaWhereMissing(folders.fonts.isEmpty() ? QString::fromLatin1(wineFontFolder) : folders.fonts);
}

void finishDesktop(const DesktopFolders& folders) {
    const QString translations =
        folders.translations.isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : folders.translations;
    installGermanStandardTexts(*QCoreApplication::instance(), translations);
    QApplication::setWindowIcon(applicationIcon());
}

void prepareDesktop(const DesktopFolders& folders) {
    prepareFirstPaint(folders);
    finishDesktop(folders);
}

namespace {

// Waits for the window's first paint event; the zero timer it starts fires once the
// paint pass that event belongs to is done.
class AfterFirstPaint : public QObject {
public:
    // Parenting to the window means the filter is destroyed with the window even if the window
    // never paints.
    AfterFirstPaint(QWidget& window, const DesktopFolders& folders) : QObject(&window), folders_(folders) {
        window.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            // The filter is removed at the first paint so that later paints do not run
            // finishDesktop again.
            watched->removeEventFilter(this);
            QTimer::singleShot(0, this, [this] {
                finishDesktop(folders_);
                deleteLater();
            });
        }
        // The event is passed on rather than consumed, so the window still paints.
        return QObject::eventFilter(watched, event);
    }

private:
    DesktopFolders folders_;
};

} // namespace

void finishDesktopAfterFirstPaint(QWidget& window, const DesktopFolders& folders) { new AfterFirstPaint(window, folders); }

} // namespace morvane
