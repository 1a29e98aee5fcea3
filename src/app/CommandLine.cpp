#include "app/CommandLine.h"

#include "platform/Version.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace {

const QString kShowSettings = u"show-settings"_s;
const QString kShowSignIn = u"show-sign-in"_s;
const QString kShowOnboarding = u"show-onboarding"_s;
const QString kErrorTelemetryTick = u"error-telemetry-tick-ms"_s;
const QString kToggleHistory = u"toggle-history"_s;

// Every option the program takes, besides Qt's own.
void describeOptions(QCommandLineParser &parser)
{
    parser.setApplicationDescription(u"Plumetta keeps notes and a clipboard history in the tray."_s);
    // Qt's own options are single-dash words (-style, -reverse): never read as letters, so that one
    // left in the arguments cannot be taken for -h or -v.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOption(QCommandLineOption({u"h"_s, u"help"_s}, u"Displays this help."_s));
    parser.addVersionOption();
    parser.addOption(
        QCommandLineOption(kShowSettings, u"Opens the Settings window alone; the program ends when it closes."_s));
    parser.addOption(
        QCommandLineOption(kShowSignIn, u"Opens the sign-in window alone; the program ends when it closes."_s));
    parser.addOption(
        QCommandLineOption(kShowOnboarding, u"Opens the first-run window alone; the program ends when it closes."_s));
    parser.addOption(QCommandLineOption(
        kToggleHistory, u"Opens the Auto Plumet history of the running copy, or closes it when it is open."_s));
    parser.addOption(QCommandLineOption(
        kErrorTelemetryTick, u"Sends error reports every <ms> milliseconds instead of every minute."_s, u"ms"_s));
    parser.addPositionalArgument(u"url"_s, u"plumetta: links to open, such as the browser's sign-in callback."_s,
                                 u"[url...]"_s);
}

// Qt's own options, those its application classes and X11 platform take out of the arguments.
// Accepted here in every spelling the parser knows (two dashes, -name=value): what Qt then leaves
// is refused by the reading made once QApplication exists. Hidden: the usage names only ours.
void describeQtOptions(QCommandLineParser &parser)
{
    const QStringList withValue
        = u"platform platformpluginpath platformtheme plugin qwindowgeometry geometry qwindowtitle title "
          u"qwindowicon icon style stylesheet session display name visual qmljsdebugger"_s.split(u' ');
    const QStringList flags = u"reverse widgetcount nograb dograb testability qdebug qdevel"_s.split(u' ');
    for (const QString &name : withValue) {
        QCommandLineOption option(name, QString(), u"value"_s);
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    for (const QString &name : flags) {
        QCommandLineOption option(name);
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
}

QString usageText(QCommandLineParser &parser, const QString &program)
{
    QString text = parser.helpText();
    // Before the application exists the parser cannot name the program.
    if (!QCoreApplication::instance())
        text.replace(u"<executable_name>"_s, program);
    return text;
}

ReviewLaunchMode reviewModeOf(const QCommandLineParser &parser)
{
    if (parser.isSet(kShowSettings))
        return ReviewLaunchMode::settings;
    if (parser.isSet(kShowSignIn))
        return ReviewLaunchMode::signIn;
    if (parser.isSet(kShowOnboarding))
        return ReviewLaunchMode::onboarding;
    return ReviewLaunchMode::none;
}

QStringList urlsOf(const QCommandLineParser &parser)
{
    QStringList urls;
    const QStringList positional = parser.positionalArguments();
    for (const QString &argument : positional) {
        if (!argument.startsWith(u'-') && argument.contains(u':'))
            urls.append(argument);
    }
    return urls;
}

// The first positive value counts; those before it are reported.
void readErrorTelemetryTick(const QCommandLineParser &parser, CommandLine &line)
{
    const QStringList values = parser.values(kErrorTelemetryTick);
    for (const QString &value : values) {
        bool ok = false;
        const int ms = value.toInt(&ok);
        if (ok && ms > 0) {
            line.errorTelemetryTickMs = ms;
            return;
        }
        line.ignored.append(u"Ignored --%1=%2: not a positive number"_s.arg(kErrorTelemetryTick, value));
    }
}

} // namespace

CommandLine CommandLine::parse(const QStringList &arguments, QtOptions qtOptions)
{
    QCommandLineParser parser;
    describeOptions(parser);
    if (qtOptions == QtOptions::present)
        describeQtOptions(parser);
    const bool parsed = parser.parse(arguments);
    const QString program = arguments.value(0, u"plumetta"_s);
    CommandLine line;
    if (parser.isSet(u"help"_s)) {
        line.request = Request::help;
        line.message = usageText(parser, program);
        return line;
    }
    if (parser.isSet(u"version"_s)) {
        line.request = Request::version;
        line.message = u"Plumetta %1\n"_s.arg(QString::fromLatin1(plumetta::kVersion));
        return line;
    }
    if (!parsed) {
        const QString name = QFileInfo(program).fileName();
        line.request = Request::refused;
        line.message = u"%1: %2\nTry '%1 --help' for more information.\n"_s.arg(name, parser.errorText());
        return line;
    }
    line.reviewMode = reviewModeOf(parser);
    line.urls = urlsOf(parser);
    line.toggleHistory = parser.isSet(kToggleHistory);
    readErrorTelemetryTick(parser, line);
    return line;
}
