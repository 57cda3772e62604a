// Kelvra: the service and monitoring window for the battery controller.
//
//   kelvra                   the window
//   kelvra --demo            the window with the simulated unit on its port
//   kelvra --list-controls   every named control of the four windows, then exit
//   kelvra --demo --screenshots DIR   a demo run, then one PNG per page into DIR
//   kelvra --port PATH [--baud B] [--format F] [--address N] [--period S] [--fast]
//          [--log FILE [--log-errors]] [--poll]
//                            the connection dialog preset; with --poll, polling
//   kelvra --manual-page     the manual page, written from the options below
//   kelvra --fit-check [-style S]   the window's size and every cut caption, then exit

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCommandLineParser>
#include <QDir>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <memory>

#include "app/Application.h"
#include "app/QtUserDialogs.h"
#include "app/RememberedStart.h"
#include "app/StartOptions.h"
#include "app/TForm1.h"
#include "app/WindowFit.h"
#include "connection/TForm4.h"
#include "display/TForm3.h"
#include "graph/TForm2.h"
#include "packaging/ManualPage.h"
#include "platform/Console.h"
#include "registers/ClockValue.h"
#include "sim/SimTransport.h"
#include "version/Version.h"

using namespace kelvra;

namespace {

QString TextOf(const QObject* o) {
    if (const auto* a = qobject_cast<const QAction*>(o))
        return a->text();
    if (const auto* e = qobject_cast<const QLineEdit*>(o))
        return e->text();
    if (const auto* c = qobject_cast<const QComboBox*>(o))
        return c->currentText();
    if (const auto* m = qobject_cast<const QPlainTextEdit*>(o))
        return m->toPlainText().left(40);
    for (const char* property : {"text", "title", "windowTitle"}) {
        const QVariant v = o->property(property);
        if (v.isValid() && !v.toString().isEmpty())
            return v.toString();
    }
    return QString();
}

// Whether a control shows when its page is brought up: hidden when it or a
// container up to the window was hidden on purpose, or its page's tab is.
bool DesignVisible(const QWidget* w, const QWidget* window) {
    for (; w && w != window; w = w->parentWidget()) {
        const QWidget* parent = w->parentWidget();
        const auto* tabs =
            parent ? qobject_cast<const QTabWidget*>(parent->parentWidget()) : nullptr;
        if (tabs && tabs->indexOf(const_cast<QWidget*>(w)) >= 0) {
            if (!tabs->isTabVisible(tabs->indexOf(const_cast<QWidget*>(w))))
                return false;
            continue;  // an inactive page is hidden by its tab widget, not on purpose
        }
        if (w->isHidden())
            return false;
    }
    return true;
}

// One line per named component: name, class, caption or text, enabled, visible.
void ListControls(const QList<QWidget*>& windows) {
    for (QWidget* window : windows) {
        QList<QObject*> objects{window};
        objects += window->findChildren<QObject*>();
        for (const QObject* o : objects) {
            const QString name = o->objectName();
            if (name.isEmpty() || name.startsWith(QStringLiteral("qt_")))
                continue;
            bool enabled = true, visible = true;
            if (const auto* w = qobject_cast<const QWidget*>(o); w && w->window() != window)
                continue;  // a dialog owned by this window is listed on its own
            if (const auto* w = qobject_cast<const QWidget*>(o)) {
                enabled = w->isEnabled();
                visible = DesignVisible(w, window);
            } else if (const auto* a = qobject_cast<const QAction*>(o)) {
                enabled = a->isEnabled();
                visible = a->isVisible();
            }
            QString text = TextOf(o);
            text.replace(QLatin1Char('\n'), QLatin1Char(' '))
                .replace(QLatin1Char('\t'), QLatin1Char(' '));
            const QString line =
                QStringLiteral("%1\t%2\t%3\t%4\t%5")
                    .arg(name, QString::fromLatin1(o->metaObject()->className()), text,
                         enabled ? QStringLiteral("enabled") : QStringLiteral("disabled"),
                         visible ? QStringLiteral("visible") : QStringLiteral("hidden"));
            std::printf("%s\n", line.toUtf8().constData());
        }
    }
}

int Run(Application& app, QtUserDialogs& dialogs);

// The parser's help with the program's name in place of the path it was
// started by ("Использование: kelvra [параметры]").
QString HelpText(const QCommandLineParser& parser) {
    QString help = parser.helpText();
    const QString usage = QCoreApplication::translate("QCommandLineParser", "Usage: %1");
    const QString started = usage.arg(QCoreApplication::arguments().constFirst());
    if (help.startsWith(started))
        help.replace(0, started.size(), usage.arg(QStringLiteral("kelvra")));
    return help;
}

// The help on standard output: the console the program was started from or
// the file or pipe it is redirected to. Qt's own showHelp would put it in a
// message box on Windows even then. Only a program with no output at all
// (started from a shortcut) shows it in a box, as monospaced text.
int ShowHelp(const QString& help) {
    const QByteArray text = help.toUtf8();
    if (std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stdout) ==
            static_cast<std::size_t>(text.size()) &&
        std::fflush(stdout) == 0)
        return 0;
    QMessageBox box(QMessageBox::Information, QStringLiteral("Kelvra"),
                    QStringLiteral("<pre>%1</pre>").arg(help.toHtmlEscaped()), QMessageBox::Ok);
    box.setTextFormat(Qt::RichText);
    box.exec();
    return 0;
}

// The window shown at its start-up size: "minimum WxH", "size WxH", then
// for each page "page PAGE WxH" (the least size its layout allows) and one
// line "clipped PAGE TEXT" for each caption or heading cut short.
int PrintFit(TForm1& form1) {
    for (int i = 0; i < 20 && !form1.windowHandle()->isExposed(); ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    QCoreApplication::processEvents();
    std::printf("minimum\t%dx%d\nsize\t%dx%d\n", form1.minimumWidth(), form1.minimumHeight(),
                form1.width(), form1.height());
    ForEachPage(form1.PageControl_MAIN_, QString(), [](QWidget* page, const QString& path) {
        const QSize least = page->minimumSizeHint();
        std::printf("page\t%s\t%dx%d\n", path.toUtf8().constData(), least.width(), least.height());
        QStringList clipped = ClippedTexts(page);
        for (QHeaderView* header : page->findChildren<QHeaderView*>())
            if (header->orientation() == Qt::Horizontal && header->isVisibleTo(page))
                clipped += ClippedHeadings(header);
        for (const QString& text : clipped)
            std::printf("clipped\t%s\t%s\n", path.toUtf8().constData(), text.toUtf8().constData());
    });
    std::fflush(stdout);
    return 0;
}

bool DisplayAvailable() {
#if defined(Q_OS_LINUX)
    return qEnvironmentVariableIsSet("QT_QPA_PLATFORM") || qEnvironmentVariableIsSet("DISPLAY") ||
           qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
#else
    return true;
#endif
}

}  // namespace

int main(int argc, char** argv) {
    PrepareConsole();
    bool listOnly = false;
    for (int i = 1; i < argc; ++i) {
        listOnly = listOnly || QByteArray(argv[i]) == "--list-controls" ||
                   QByteArray(argv[i]) == "--manual-page";
        // The version needs no display.
        if (QByteArray(argv[i]) == "--version" || QByteArray(argv[i]) == "-v") {
            std::printf("kelvra %s\n", VersionText().toUtf8().constData());
            return 0;
        }
    }
    if (listOnly && !DisplayAvailable())
        qputenv("QT_QPA_PLATFORM", "offscreen");  // listing needs no screen
    if (!DisplayAvailable()) {
        std::fprintf(
            stderr,
            "kelvra: no graphical display here (DISPLAY and WAYLAND_DISPLAY are not set).\n"
            "Run it on a desktop, under Xvfb (xvfb-run kelvra --demo), or use kelvra-cli.\n");
        return 1;
    }

    Application app(argc, argv);
    app.setApplicationVersion(VersionText());
    QtUserDialogs dialogs;
    app.SetDialogs(&dialogs);
    try {
        return Run(app, dialogs);
    } catch (const std::exception& e) {
        // An exception during start-up or outside any handler: the error box,
        // then the program ends.
        app.ShowException(QString::fromUtf8(e.what()));
    } catch (...) {
        app.ShowException(QStringLiteral("Unknown exception"));
    }
    return 1;
}

namespace {

int Run(Application& app, QtUserDialogs& dialogs) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Service and monitoring tool for the battery controller."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOptions(WindowOptionTable());
    // The manual page (packaging), written from the options above.
    if (app.arguments().contains(QStringLiteral("--manual-page"))) {
        std::printf("%s\n", WindowManualPage(parser).toUtf8().constData());
        return 0;
    }
    // Wrong options are told on standard error with exit status 2, in the
    // words kelvra-cli uses, before any window opens.
    auto usage = [&parser](const QString& problem) {
        std::fprintf(stderr, "kelvra: %s\n%s", problem.toUtf8().constData(),
                     HelpText(parser).toUtf8().constData());
        return 2;
    };
    // The program's own check that the window fits (the Windows build's
    // tests run it under wine): its least and start-up size, then each
    // caption and column heading on any page that is cut short.
    QCommandLineOption fitCheck(QStringLiteral("fit-check"),
                                QStringLiteral("Print the window's size and every cut caption."));
    fitCheck.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(fitCheck);
    // The connection and the window as they were at the last close, except
    // for the runs that list, check, demonstrate or photograph the window.
    bool remembers = true;
    for (const char* own : {"--list-controls", "--fit-check", "--screenshots", "--demo"})
        remembers = remembers && !app.arguments().contains(QString::fromLatin1(own));
    if (!parser.parse(remembers ? WithRemembered(app.arguments()) : app.arguments()))
        return usage(parser.errorText());
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all")))
        return ShowHelp(HelpText(parser));
    StartOptions options;
    if (const QString problem = ReadStartOptions(parser, options); !problem.isEmpty())
        return usage(problem);

    // The boxes belong to the main window while it lives; a box shown after
    // it is gone (an exception on the way out) stands on its own.
    struct ParentWhileAlive {
        QtUserDialogs& dialogs;
        ~ParentWhileAlive() { dialogs.SetParent(nullptr); }
    } parent{dialogs};
    TForm1 form1(dialogs);
    dialogs.SetParent(&form1);
    TForm2 form2(&form1);
    TForm3 form3(
        form1.options(), [&form1] { form1.SetupGrids(); }, [&form1] { form1.RefillForValueMode(); },
        &form1);
    TForm4 form4(dialogs, &form1);
    form1.SetDialogs(&form2, &form3, &form4);
    form1.FormCreate();

    if (options.listControls) {
        ListControls({&form1, &form2, &form3, &form4});
        return 0;
    }

    std::unique_ptr<sim::SimTransport> unit;
    if (options.demo) {
        sim::UnitConfig config;
        config.address =
            static_cast<std::uint8_t>(std::clamp(options.connection.addressText.toInt(), 1, 247));
        config.journalFill = 120;
        config.clockStart = EncodeClockValue(ClockFieldsOf(QDateTime::currentDateTime()));
        // In-process: the demo needs no pseudo-terminal, on any platform.
        sim::SimTransport::Options line;
        line.inProcess = sim::kDemoPort;
        unit = std::make_unique<sim::SimTransport>(config, line);
        if (!unit->Start()) {
            std::fprintf(stderr, "kelvra: cannot start the simulated unit: %s\n",
                         unit->errorText().c_str());
            return 1;
        }
        options.connection.portName = QString::fromStdString(unit->slavePath());
    }

    if (remembers) {
        RestoreWindowGeometry(form1);
        form1.SetBankJoin(RememberedBankJoin());
    }
    form1.show();
    ApplyStartOptions(options, form1, form3, form4);
    if (parser.isSet(fitCheck))
        return PrintFit(form1);
    if (!options.screenshots.isEmpty()) {
        const QString dir = options.screenshots;
        QDir().mkpath(dir);
        form1.CheckBox_READSETTINGS_->setChecked(true);
        form1.CheckBox_READLOG_->setChecked(true);
        if (!form1.SpeedButton_CONNECT_->isChecked())
            form1.SpeedButton_CONNECT_->click();
        QTimer::singleShot(24000, &form1, [&, dir] {
            for (int i = 0; i < form1.PageControl_MAIN_->count(); ++i) {
                if (!form1.PageControl_MAIN_->isTabVisible(i))
                    continue;
                form1.PageControl_MAIN_->setCurrentIndex(i);
                QApplication::processEvents();
                form1.grab().save(QStringLiteral("%1/page-%2-%3.png")
                                      .arg(dir)
                                      .arg(i)
                                      .arg(form1.PageControl_MAIN_->widget(i)->objectName()));
            }
            form1.PageControl_MAIN_->setCurrentIndex(1);
            for (int i = 0; i < form1.PageControl_INFO_->count(); ++i) {
                form1.PageControl_INFO_->setCurrentIndex(i);
                QApplication::processEvents();
                form1.grab().save(QStringLiteral("%1/page-1-%2.png")
                                      .arg(dir, form1.PageControl_INFO_->widget(i)->objectName()));
            }
            app.quit();
        });
    }
    const int result = app.exec();
    if (remembers)
        RememberWindow(form1, form4, form1.bankJoin());
    form1.link().CloseLink();
    return result;
}

}  // namespace
