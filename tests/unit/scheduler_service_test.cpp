#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QXmlStreamReader>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "services/scheduler_service.h"
#include "utils/clock.h"
#include "support/fake_systemctl.h"
#include "support/scoped_env.h"
#include "support/test_environment.h"

namespace orsanel {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Arguments = std::vector<std::string>;

const std::string TASK = "Orsanel - Veilles quotidiennes";
const std::string PROGRAM = "C:\\Program Files\\Orsanel\\orsanel.exe";
const std::string PROGRAM_COMMAND = "\"C:\\Program Files\\Orsanel\\orsanel.exe\" --run-scheduled";

// A stand-in for the Windows task scheduler: keeps the tasks created through it, read back from
// their XML file with an XML reader of its own, and records every call; a scripted result can
// replace the next create or delete.
class FakeSchtasks {
public:
    struct Task {
        std::string command;
        std::string arguments;
        std::string time;
        std::string start_date;
        std::string time_limit;
    };

    SchedulerService::ToolResult operator()(const std::string& program, const Arguments& arguments)
    {
        calls.push_back(arguments);
        programs.push_back(program);
        const std::string& verb = arguments.at(0);
        if (verb != "/Query" && next_failure) {
            auto result = *next_failure;
            next_failure.reset();
            return result;
        }
        const std::string& name = arguments.at(2);
        if (verb == "/Query") return {tasks.count(name) ? 0 : 1, "", ""};
        if (verb == "/Delete") {
            tasks.erase(name);
            return {0, "Operation reussie.", ""};
        }
        if (verb == "/Create" && arguments.size() == 6 && arguments[3] == "/XML" && arguments[5] == "/F") {
            auto task = read_task(arguments[4]);
            if (!task) return {1, "", "ERREUR : La tache XML est mal formee."};
            tasks[name] = *task;
            return {0, "Operation reussie.", ""};
        }
        return {1, "", "Argument non valide."};
    }

    // The file as the scheduler reads it: UTF-16 with its byte order mark, then the elements.
    std::optional<Task> read_task(const std::string& path)
    {
        QFile file(QString::fromStdString(path));
        if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
        const QByteArray bytes = file.readAll();
        if (!bytes.startsWith("\xFF\xFE")) return std::nullopt;
        xml = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + 2), (bytes.size() - 2) / 2)
                  .toStdString();
        QXmlStreamReader reader(bytes);
        Task task;
        std::string boundary;
        int days_interval = 0;
        while (!reader.atEnd()) {
            if (reader.readNext() != QXmlStreamReader::StartElement) continue;
            const QString element = reader.name().toString();
            if (element == QLatin1String("Command")) task.command = reader.readElementText().toStdString();
            else if (element == QLatin1String("Arguments")) task.arguments = reader.readElementText().toStdString();
            else if (element == QLatin1String("StartBoundary")) boundary = reader.readElementText().toStdString();
            else if (element == QLatin1String("DaysInterval")) days_interval = reader.readElementText().toInt();
            else if (element == QLatin1String("ExecutionTimeLimit")) task.time_limit = reader.readElementText().toStdString();
        }
        if (reader.hasError() || days_interval != 1 || boundary.size() != 19 || boundary[10] != 'T') return std::nullopt;
        task.start_date = boundary.substr(0, 10);
        task.time = boundary.substr(11, 5);
        return task;
    }

    std::map<std::string, Task> tasks;
    std::vector<Arguments> calls;
    std::vector<std::string> programs;
    std::optional<SchedulerService::ToolResult> next_failure;
    std::string xml;  // the last task file read, as text
};

class SchedulerServiceTest : public ::testing::Test {
protected:
    void TearDown() override { set_clock(nullptr); }

    SchedulerService windows_service(const std::string& program = PROGRAM)
    {
        SchedulerService::System system;
        system.run_tool = [this](const std::string& tool, const Arguments& arguments) {
            return schtasks(tool, arguments);
        };
        system.is_windows = [] { return true; };
        system.executable_path = [program] { return program; };
        return SchedulerService(system);
    }

    template <typename Call>
    static std::string scheduler_error_message(Call call)
    {
        try {
            call();
        } catch (const SchedulerError& error) {
            return error.what();
        }
        return "(no error)";
    }

    FakeSchtasks schtasks;
};

// ---- command line ----

struct QuotingCase {
    Arguments arguments;
    std::string expected;
};

class CommandLineQuotingTest : public ::testing::TestWithParam<QuotingCase> {};

TEST_P(CommandLineQuotingTest, FollowsTheWindowsSplittingRules)
{
    EXPECT_EQ(SchedulerService::join_command_line(GetParam().arguments), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineQuotingTest,
    ::testing::Values(
        QuotingCase{{"C:\\Orsanel\\orsanel.exe", "--run-scheduled"}, "C:\\Orsanel\\orsanel.exe --run-scheduled"},
        QuotingCase{{PROGRAM, "--run-scheduled"}, PROGRAM_COMMAND},
        QuotingCase{{"a\tb", "c"}, "\"a\tb\" c"},
        QuotingCase{{"", "x"}, "\"\" x"},
        QuotingCase{{"x", ""}, "x \"\""},
        QuotingCase{{"say\"hi\""}, "say\\\"hi\\\""},
        QuotingCase{{"say \"hi\""}, "\"say \\\"hi\\\"\""},
        QuotingCase{{"a\\b\\c"}, "a\\b\\c"},                       // lone backslashes stay
        QuotingCase{{"a\\\"b"}, "a\\\\\\\"b"},                    // a\"b -> a\\\"b
        QuotingCase{{"a\\\\\"b"}, "a\\\\\\\\\\\"b"},              // a\\"b -> a\\\\\"b
        QuotingCase{{"C:\\dossier\\"}, "C:\\dossier\\"},            // trailing, unquoted: unchanged
        QuotingCase{{"C:\\mon dossier\\"}, "\"C:\\mon dossier\\\\\""},  // doubled before the closing quote
        QuotingCase{{"C:\\mon dossier\\\\"}, "\"C:\\mon dossier\\\\\\\\\""},
        QuotingCase{{"\\\\serveur\\partage"}, "\\\\serveur\\partage"},
        QuotingCase{{}, ""}));

TEST_F(SchedulerServiceTest, CommandLineQuotesTheProgramPathWithSpaces)
{
    EXPECT_EQ(windows_service().command_line(), PROGRAM_COMMAND);
    EXPECT_EQ(windows_service("C:\\Orsanel\\orsanel.exe").command_line(), "C:\\Orsanel\\orsanel.exe --run-scheduled");
}

TEST(SchedulerServiceRealTest, CommandLineNamesTheRunningExecutable)
{
    const std::string line = SchedulerService().command_line();
    const std::string expected =
        QDir::toNativeSeparators(QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath()).toStdString();
    ASSERT_FALSE(expected.empty());
    EXPECT_TRUE(fs::path(expected).is_absolute());
    // The build folder holds no space, so the path comes unquoted, in the system's own separators.
    EXPECT_EQ(line, expected + " --run-scheduled");
#ifdef _WIN32
    EXPECT_THAT(line, HasSubstr("\\scheduler_service_test.exe --run-scheduled"));
#else
    EXPECT_THAT(line, HasSubstr("/scheduler_service_test --run-scheduled"));
#endif
}

// ---- outside Windows ----

TEST_F(SchedulerServiceTest, OnASystemWithNeitherSchedulerNothingRunsAndConfigurationIsRefused)
{
    SchedulerService::System system;
    system.run_tool = [this](const std::string& tool, const Arguments& arguments) { return schtasks(tool, arguments); };
    system.is_windows = [] { return false; };
    system.is_linux = [] { return false; };
    SchedulerService service(system);

    EXPECT_FALSE(service.is_configured());
    for (bool enabled : {true, false}) {
        EXPECT_EQ(scheduler_error_message([&] { service.configure(enabled, "08:00"); }),
                  "La planification automatique est disponible uniquement sous Windows.");
    }
    EXPECT_TRUE(schtasks.calls.empty());
}

TEST(SchedulerServiceRealTest, OnLinuxWithoutAUserManagerTheRealServiceWritesNothing)
{
#ifdef Q_OS_LINUX
    // The test programs find a systemctl that answers as an absent user manager (test_main).
    SchedulerService service;
    EXPECT_EQ(service.kind(), SchedulerService::Kind::SystemdTimer);
    EXPECT_FALSE(service.available());
    EXPECT_FALSE(service.is_configured());
    try {
        service.configure(true);
        FAIL() << "configure succeeded without systemctl --user";
    } catch (const SchedulerError& error) {
        EXPECT_EQ(std::string(error.what()), service.unavailable_message());
    }
    EXPECT_FALSE(fs::exists(SchedulerService::default_unit_folder() / "orsanel.timer"));
#else
    GTEST_SKIP() << "only meaningful on Linux";
#endif
}

// ---- query, create, replace, delete ----

TEST_F(SchedulerServiceTest, IsConfiguredQueriesTheTaskByName)
{
    auto service = windows_service();
    EXPECT_FALSE(service.is_configured());
    schtasks.tasks[TASK] = {"x", "", "08:00", "", ""};
    EXPECT_TRUE(service.is_configured());
    ASSERT_EQ(schtasks.calls.size(), 2u);
    EXPECT_THAT(schtasks.calls[0], ElementsAre("/Query", "/TN", TASK));
    EXPECT_THAT(schtasks.programs, ElementsAre("schtasks", "schtasks"));
}

TEST_F(SchedulerServiceTest, EnablingCreatesTheDailyTaskFromItsXmlWithATimeLimit)
{
    set_clock([] { return QDateTime(QDate(2027, 3, 5), QTime(10, 0)); });
    windows_service().configure(true, "07:45");
    ASSERT_EQ(schtasks.calls.size(), 1u);
    EXPECT_THAT(schtasks.calls[0], ElementsAre("/Create", "/TN", TASK, "/XML", ::testing::EndsWith("orsanel-task.xml"), "/F"));
    EXPECT_EQ(schtasks.programs[0], "schtasks");
    // The file lived for the call only.
    EXPECT_FALSE(fs::exists(schtasks.calls[0][4]));
    ASSERT_EQ(schtasks.tasks.count(TASK), 1u);
    const auto& task = schtasks.tasks[TASK];
    EXPECT_EQ(task.command, PROGRAM);
    EXPECT_EQ(task.arguments, "--run-scheduled");
    EXPECT_EQ(task.time, "07:45");
    EXPECT_EQ(task.start_date, "2027-03-05");
    EXPECT_EQ(task.time_limit, "PT12H");
    // Nothing else is set: the account, conditions and instances stay the scheduler's defaults.
    for (const char* element : {"Principal", "LogonType", "MultipleInstancesPolicy", "DisallowStartIfOnBatteries",
                                "StartWhenAvailable", "RunLevel"})
        EXPECT_THAT(schtasks.xml, ::testing::Not(HasSubstr(element))) << element;
}

TEST_F(SchedulerServiceTest, AProgramPathTheSchedulerWouldReadAsVariablesIsRefused)
{
    struct Case {
        std::string program;
        bool accepted;
    };
    const Case cases[] = {
        {"C:\\Outils 100%\\orsanel.exe", true},  // one sign alone is never a variable
        {"C:\\%USERNAME%\\orsanel.exe", false},
        {"C:\\50% & 20%\\orsanel.exe", false},
        {"C:\\R&D <x>\\orsanel.exe", true},  // XML's own characters are escaped
    };
    for (const auto& c : cases) {
        schtasks.tasks.clear();
        schtasks.calls.clear();
        const std::string message = scheduler_error_message([&] { windows_service(c.program).configure(true, "08:00"); });
        if (c.accepted) {
            EXPECT_EQ(message, "(no error)") << c.program;
            EXPECT_EQ(schtasks.tasks[TASK].command, c.program);
        } else {
            EXPECT_THAT(message, HasSubstr("plusieurs caracteres %")) << c.program;
            EXPECT_THAT(message, HasSubstr(c.program));
            EXPECT_TRUE(schtasks.calls.empty()) << c.program;
        }
    }
}

TEST_F(SchedulerServiceTest, ATimeThatIsNotHoursAndMinutesCreatesNoTask)
{
    for (const char* time : {"24:00", "8:00", "", "08:00</StartBoundary>"}) {
        EXPECT_THAT(scheduler_error_message([&] { windows_service().configure(true, time); }),
                    HasSubstr("Heure quotidienne invalide")) << time;
    }
    EXPECT_TRUE(schtasks.calls.empty());
}

TEST_F(SchedulerServiceTest, DefaultTimeIsEightOClock)
{
    windows_service().configure(true);
    ASSERT_EQ(schtasks.tasks.count(TASK), 1u);
    EXPECT_EQ(schtasks.tasks[TASK].time, "08:00");
}

TEST_F(SchedulerServiceTest, EnablingTwiceLeavesOneTaskWithTheLaterTime)
{
    auto service = windows_service();
    service.configure(true, "08:00");
    service.configure(true, "18:30");
    ASSERT_EQ(schtasks.tasks.size(), 1u);
    EXPECT_EQ(schtasks.tasks[TASK].time, "18:30");
    EXPECT_EQ(schtasks.tasks[TASK].command, PROGRAM);
    EXPECT_TRUE(service.is_configured());
}

TEST_F(SchedulerServiceTest, DisablingDeletesAnExistingTask)
{
    auto service = windows_service();
    service.configure(true, "08:00");
    schtasks.calls.clear();

    service.configure(false, "08:00");

    ASSERT_EQ(schtasks.calls.size(), 2u);
    EXPECT_THAT(schtasks.calls[0], ElementsAre("/Query", "/TN", TASK));
    EXPECT_THAT(schtasks.calls[1], ElementsAre("/Delete", "/TN", TASK, "/F"));
    EXPECT_TRUE(schtasks.tasks.empty());
    EXPECT_FALSE(service.is_configured());
}

TEST_F(SchedulerServiceTest, DisablingWithoutTaskRunsNoDeletion)
{
    windows_service().configure(false);
    ASSERT_EQ(schtasks.calls.size(), 1u);
    EXPECT_EQ(schtasks.calls[0][0], "/Query");
}

// ---- failures ----

struct FailureCase {
    std::string name;
    SchedulerService::ToolResult result;
    std::string message;
};

class SchedulerFailureTest : public SchedulerServiceTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(SchedulerFailureTest, CreateFailureReportsTheToolsText)
{
    schtasks.next_failure = GetParam().result;
    EXPECT_EQ(scheduler_error_message([&] { windows_service().configure(true, "08:00"); }), GetParam().message);
    EXPECT_TRUE(schtasks.tasks.empty());
}

TEST_P(SchedulerFailureTest, DeleteFailureReportsTheToolsText)
{
    schtasks.tasks[TASK] = {PROGRAM, "--run-scheduled", "08:00", "", ""};
    schtasks.next_failure = GetParam().result;
    EXPECT_EQ(scheduler_error_message([&] { windows_service().configure(false, "08:00"); }), GetParam().message);
    EXPECT_EQ(schtasks.tasks.count(TASK), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, SchedulerFailureTest,
    ::testing::Values(
        FailureCase{"error_first", {1, "sortie", "  ERREUR : Acces refuse.\r\n"},
                    "Impossible de configurer la tache Windows : ERREUR : Acces refuse."},
        FailureCase{"output_when_no_error", {2, "\n Tache introuvable \n", ""},
                    "Impossible de configurer la tache Windows : Tache introuvable"},
        FailureCase{"unknown", {1, "", ""}, "Impossible de configurer la tache Windows : Erreur Windows inconnue"},
        FailureCase{"blank_error_output", {1, "sortie", " \r\n"}, "Impossible de configurer la tache Windows : "},
        FailureCase{"negative_exit_code", {-1, "", "plante"}, "Impossible de configurer la tache Windows : plante"}),
    [](const auto& info) { return info.param.name; });

TEST_F(SchedulerServiceTest, AToolThatCannotStartPassesItsErrorThrough)
{
    SchedulerService::System system;
    system.run_tool = [](const std::string&, const Arguments&) -> SchedulerService::ToolResult {
        throw SchedulerError("Le fichier specifie est introuvable.");
    };
    system.is_windows = [] { return true; };
    system.executable_path = [] { return PROGRAM; };
    SchedulerService service(system);
    EXPECT_EQ(scheduler_error_message([&] { service.configure(true); }), "Le fichier specifie est introuvable.");
    EXPECT_EQ(scheduler_error_message([&] { service.is_configured(); }), "Le fichier specifie est introuvable.");
}

// ---- the real process runner, with a stand-in schtasks ----

class SchedulerProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = test::make_temp_dir("schtasks");
        saved_path_ = qgetenv("PATH");
#ifdef Q_OS_WIN
        saved_tool_ = qgetenv("ORSANEL_SCHTASKS");
        qputenv("ORSANEL_SCHTASKS", ORSANEL_FAKE_SCHTASKS);
#else
        qputenv("PATH", QByteArray::fromStdString(folder_.string()) + ":" + saved_path_);
#endif
    }
    void TearDown() override
    {
        qputenv("PATH", saved_path_);
#ifdef Q_OS_WIN
        qputenv("ORSANEL_SCHTASKS", saved_tool_);
#endif
        for (const char* name : {"FAKE_SCHTASKS_LOG", "FAKE_SCHTASKS_EXIT", "FAKE_SCHTASKS_STDOUT", "FAKE_SCHTASKS_STDERR"}) {
            qunsetenv(name);
        }
    }

    // A schtasks that writes each argument on its own line, prints the given texts (printf
    // escapes) and exits with the code it is given.
    void install_tool(const std::string& standard_output, const std::string& standard_error)
    {
#ifdef Q_OS_WIN
        qputenv("FAKE_SCHTASKS_STDOUT", QByteArray::fromStdString(standard_output));
        qputenv("FAKE_SCHTASKS_STDERR", QByteArray::fromStdString(standard_error));
#else
        const fs::path tool = folder_ / "schtasks";
        test::write_file(tool, "#!/bin/sh\n"
                               "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$FAKE_SCHTASKS_LOG\"\n"
                               "printf '" + standard_output + "'\n"
                               "printf '" + standard_error + "' >&2\n"
                               "exit \"$FAKE_SCHTASKS_EXIT\"\n");
        fs::permissions(tool, fs::perms::owner_all);
#endif
        qputenv("FAKE_SCHTASKS_LOG", QByteArray::fromStdString((folder_ / "arguments.txt").string()));
    }

    std::vector<std::string> logged_arguments()
    {
        std::vector<std::string> lines;
        std::string text = test::read_file(folder_ / "arguments.txt");
        size_t start = 0;
        for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            lines.push_back(text.substr(start, end - start));
        }
        return lines;
    }

    static SchedulerService windows_with_real_runner()
    {
        SchedulerService::System system;  // real runner
        system.is_windows = [] { return true; };
        system.executable_path = [] { return PROGRAM; };
        return SchedulerService(system);
    }

    fs::path folder_;
    QByteArray saved_path_;
    QByteArray saved_tool_;
};

TEST_F(SchedulerProcessTest, ArgumentsReachTheToolOneByOneAndOutputIsCaptured)
{
    install_tool("Avertissement\\n", "  \\377Erreur ici\\n");
    qputenv("FAKE_SCHTASKS_EXIT", "3");

    const std::string message = [] {
        try {
            windows_with_real_runner().configure(true, "09:15");
        } catch (const SchedulerError& error) {
            return std::string(error.what());
        }
        return std::string("(no error)");
    }();

    // The byte that is no UTF-8 comes back as the replacement character.
    EXPECT_EQ(message, "Impossible de configurer la tache Windows : \xEF\xBF\xBD" "Erreur ici");
    EXPECT_THAT(logged_arguments(), ElementsAre("/Create", "/TN", TASK, "/XML", ::testing::EndsWith("orsanel-task.xml"), "/F"));
}

TEST_F(SchedulerProcessTest, ExitCodeDecidesWhetherTheTaskExists)
{
    install_tool("", "");
    qputenv("FAKE_SCHTASKS_EXIT", "0");
    EXPECT_TRUE(windows_with_real_runner().is_configured());
    EXPECT_THAT(logged_arguments(), ElementsAre("/Query", "/TN", TASK));
    qputenv("FAKE_SCHTASKS_EXIT", "1");
    EXPECT_FALSE(windows_with_real_runner().is_configured());
}

TEST_F(SchedulerProcessTest, RunProcessReturnsCodeAndBothOutputs)
{
    install_tool("sortie standard\\n", "sortie erreur\\n");
    qputenv("FAKE_SCHTASKS_EXIT", "7");
    auto result = SchedulerService::run_process(SchedulerService::tool_program(), {"un argument", "l'autre; \"$HOME\""});
    EXPECT_EQ(result.exit_code, 7);
    EXPECT_EQ(result.standard_output, "sortie standard\n");
    EXPECT_EQ(result.standard_error, "sortie erreur\n");
    // No shell in between: quotes, semicolons and dollar signs arrive as typed.
    EXPECT_THAT(logged_arguments(), ElementsAre("un argument", "l'autre; \"$HOME\""));
}

TEST_F(SchedulerProcessTest, AToolThatCannotStartRaisesTheSystemsText)
{
#ifdef Q_OS_WIN
    qputenv("ORSANEL_SCHTASKS", QByteArray::fromStdString((folder_ / "absent.exe").string()));
#else
    qputenv("PATH", QByteArray::fromStdString(folder_.string()));  // no schtasks anywhere
#endif
    try {
        windows_with_real_runner().configure(true);
        FAIL() << "a missing tool went unnoticed";
    } catch (const SchedulerError& error) {
        const std::string message = error.what();
        EXPECT_FALSE(message.empty());
        EXPECT_THAT(message, ::testing::Not(HasSubstr("Impossible de configurer")));
    }
}

#ifdef Q_OS_WIN
TEST_F(SchedulerProcessTest, TheSystemsOwnToolServesNotOneInTheCurrentFolder)
{
    // A schtasks.exe planted in the current folder, which a bare name would find first.
    fs::copy_file(fs::path(ORSANEL_FAKE_SCHTASKS), folder_ / "schtasks.exe");
    install_tool("", "");
    qputenv("FAKE_SCHTASKS_EXIT", "0");
    qunsetenv("ORSANEL_SCHTASKS");
    const QString saved_folder = QDir::currentPath();
    QDir::setCurrent(QString::fromStdU16String(folder_.u16string()));
    const std::string tool = SchedulerService::tool_program();
    SchedulerService::run_process(tool, {"/Query", "/TN", "Orsanel - aucune tache de ce nom"});
    QDir::setCurrent(saved_folder);
    EXPECT_TRUE(fs::path(tool).is_absolute()) << tool;
    EXPECT_THAT(tool, ::testing::EndsWith("\\schtasks.exe"));
    EXPECT_FALSE(fs::exists(folder_ / "arguments.txt")) << "the planted tool ran";
}
#endif

// ---- Linux: the systemd user timer, through a stand-in systemctl on PATH ----

class SystemdTimerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
#ifdef Q_OS_WIN
        GTEST_SKIP() << "the stand-in systemctl runs on POSIX systems only";
#endif
        systemctl_.emplace();
        units_ = systemctl_->units();
    }

    SchedulerService linux_service() const { return systemctl_->linux_service(); }
    std::vector<std::string> calls() { return systemctl_->calls(); }
    void flag(const char* name, bool on) { systemctl_->flag(name, on); }
    std::string timer() const { return test::read_file(units_ / "orsanel.timer"); }
    std::string service() const { return test::read_file(units_ / "orsanel.service"); }

    std::optional<test::FakeSystemctl> systemctl_;
    fs::path units_;
};

TEST_F(SystemdTimerTest, EnablingWritesBothUnitsThenEnablesAndStartsTheTimer)
{
    test::ScopedEnv local("LOCALAPPDATA", std::string("/home/test/donnees"));
    SchedulerService scheduler = linux_service();
    EXPECT_EQ(scheduler.kind(), SchedulerService::Kind::SystemdTimer);
    EXPECT_TRUE(scheduler.available());
    EXPECT_FALSE(scheduler.is_configured());

    scheduler.configure(true, "06:45");
    EXPECT_THAT(calls(), ElementsAre("--user daemon-reload", "--user enable orsanel.timer", "--user restart orsanel.timer"));
    EXPECT_TRUE(scheduler.is_configured());
    EXPECT_EQ(service(),
              "[Unit]\nDescription=Orsanel - Veilles quotidiennes\n\n[Service]\nType=oneshot\nTimeoutStartSec=12h\n"
              "Environment=\"LOCALAPPDATA=/home/test/donnees\"\n"
              "ExecStart=\"/opt/Orsanel app/orsanel\" --run-scheduled\n");
    EXPECT_EQ(timer(),
              "[Unit]\nDescription=Orsanel - Veilles quotidiennes\n\n[Timer]\nOnCalendar=*-*-* 06:45:00\n"
              "Unit=orsanel.service\n\n[Install]\nWantedBy=timers.target\n");

    // Again with another time: one timer, at the later time.
    scheduler.configure(true, "21:10");
    EXPECT_NE(timer().find("OnCalendar=*-*-* 21:10:00\n"), std::string::npos);
    EXPECT_EQ(fs::directory_iterator(units_) == fs::directory_iterator(), false);

    // Disabling stops and disables the timer and removes both units.
    scheduler.configure(false);
    EXPECT_THAT(calls(), ElementsAre("--user daemon-reload", "--user enable orsanel.timer", "--user restart orsanel.timer",
                                     "--user disable --now orsanel.timer", "--user daemon-reload"));
    EXPECT_FALSE(scheduler.is_configured());
    EXPECT_FALSE(fs::exists(units_ / "orsanel.timer"));
    EXPECT_FALSE(fs::exists(units_ / "orsanel.service"));
    // Nothing left to remove: nothing runs.
    scheduler.configure(false);
    EXPECT_TRUE(calls().empty());
}

TEST_F(SystemdTimerTest, WithoutAUserManagerNothingIsWritten)
{
    flag("absent", true);
    SchedulerService scheduler = linux_service();
    EXPECT_FALSE(scheduler.available());
    EXPECT_FALSE(scheduler.is_configured());
    for (bool enabled : {true, false}) {
        try {
            scheduler.configure(enabled, "08:00");
            FAIL() << "configured without systemctl --user";
        } catch (const SchedulerError& error) {
            EXPECT_EQ(std::string(error.what()), scheduler.unavailable_message());
            EXPECT_THAT(error.what(), HasSubstr("systemctl --user"));
        }
    }
    EXPECT_TRUE(calls().empty());
    EXPECT_FALSE(fs::exists(units_));

    // No systemctl at all on PATH: the same.
    qputenv("PATH", QByteArray::fromStdString(test::make_temp_dir("empty").string()));
    EXPECT_FALSE(scheduler.available());
    EXPECT_THROW(scheduler.configure(true, "08:00"), SchedulerError);
    EXPECT_FALSE(fs::exists(units_));
}

TEST_F(SystemdTimerTest, ARefusedEnablePutsTheEarlierUnitsBack)
{
    SchedulerService scheduler = linux_service();
    scheduler.configure(true, "06:45");
    const std::string before = timer();
    flag("refuse", true);
    try {
        scheduler.configure(true, "09:00");
        FAIL() << "a refused enable went unnoticed";
    } catch (const SchedulerError& error) {
        EXPECT_EQ(std::string(error.what()), "Impossible de configurer la minuterie systemd : Failed to enable unit: Access denied");
    }
    EXPECT_EQ(timer(), before);

    // Refused on the very first time: no unit stays behind.
    fs::remove_all(units_);
    EXPECT_THROW(scheduler.configure(true, "09:00"), SchedulerError);
    EXPECT_FALSE(fs::exists(units_ / "orsanel.timer"));
    EXPECT_FALSE(fs::exists(units_ / "orsanel.service"));
}

TEST_F(SystemdTimerTest, ATimeThatIsNotHoursAndMinutesWritesNothing)
{
    SchedulerService scheduler = linux_service();
    for (const char* time : {"24:00", "8:00", "08:60", "", "08:00\nExecStart=/bin/false"}) {
        EXPECT_THROW(scheduler.configure(true, time), SchedulerError) << time;
    }
    EXPECT_FALSE(fs::exists(units_ / "orsanel.timer"));
    EXPECT_TRUE(calls().empty());
}

TEST(SystemdQuotingTest, ArgumentsAreQuotedAndEscapedForSystemd)
{
    struct Case {
        std::string argument;
        std::string expected;
    };
    // `$` is not doubled: systemd takes the executable path literally ("$$" would name another
    // file) and never expands Environment= values.
    const Case cases[] = {
        {"/usr/bin/orsanel", "\"/usr/bin/orsanel\""},
        {"/opt/mon dossier/orsanel", "\"/opt/mon dossier/orsanel\""},
        {"/opt/100%/orsanel", "\"/opt/100%%/orsanel\""},
        {"/opt/a$b/orsanel", "\"/opt/a$b/orsanel\""},
        {"LOCALAPPDATA=/home/a$b", "\"LOCALAPPDATA=/home/a$b\""},
        {"LOCALAPPDATA=/home/say\"hi\\", "\"LOCALAPPDATA=/home/say\\\"hi\\\\\""},
    };
    for (const auto& c : cases) EXPECT_EQ(SchedulerService::systemd_quoted(c.argument), c.expected) << c.argument;
}

// The folders a program or its data may sit in, and whether systemd can be given them.
struct UnitFolderCase {
    const char* label;
    std::string program_folder;  // under the test's own folder
    std::string local_app_data;  // empty: the test's own
    bool accepted;
};

const UnitFolderCase UNIT_FOLDER_CASES[] = {
    {"space", "mon dossier", "", true},
    {"percent", "100%/%n", "", true},
    {"dollar", "a$b/${HOME}", "", true},
    {"newline", "a\nExecStart=/usr/bin/touch /tmp/PWNED", "", false},
    {"carriage return", "a\rb", "", false},
    {"double quote", "say\"hi", "", false},
    {"apostrophe", "l'eau", "", false},
    {"backslash", "a\\b", "", false},
    {"data with quotes, percent and dollar", "ok", "/home/a$b\"c'd\\e%f", true},
    {"data with a newline", "ok", "/home/a\nExecStart=/usr/bin/touch /tmp/PWNED", false},
    {"data with a carriage return", "ok", "/home/a\rb", false},
};

class SystemdUnitFolderTest : public SystemdTimerTest {
protected:
    // A real executable under `folder`, as systemd-analyze wants to find it.
    std::string place_program(const std::string& folder)
    {
        const fs::path dir = test::make_temp_dir("program") / fs::path(folder);
        fs::create_directories(dir);
        const fs::path program = dir / "orsanel";
        fs::copy_file("/bin/true", program);
        return program.string();
    }

    // systemd-analyze verify on these unit files: its exit code and everything it said.
    static std::pair<int, std::string> verify(const std::vector<fs::path>& units)
    {
        QStringList arguments{QStringLiteral("verify")};
        for (const auto& unit : units) arguments << QString::fromStdString(unit.string());
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(analyzer(), arguments);
        if (!process.waitForFinished(60000)) return {-1, "systemd-analyze did not end"};
        return {process.exitCode(), process.readAll().toStdString()};
    }

    static QString analyzer() { return QStandardPaths::findExecutable(QStringLiteral("systemd-analyze")); }
};

TEST_F(SystemdUnitFolderTest, AFolderSystemdCannotReadIsRefusedAndAnyOtherReadsAsItIs)
{
    // Without a user manager, `verify` checks the files as the system manager would: the same
    // parser, and the executable looked up after specifiers are expanded.
    const bool can_verify = !analyzer().isEmpty();
    for (const auto& c : UNIT_FOLDER_CASES) {
        SCOPED_TRACE(c.label);
        fs::remove_all(units_);
        calls();
        const std::string program = place_program(c.program_folder);
        std::optional<test::ScopedEnv> data;
        if (!c.local_app_data.empty()) data.emplace("LOCALAPPDATA", c.local_app_data);
        SchedulerService scheduler = systemctl_->linux_service(program);
        if (!c.accepted) {
            try {
                scheduler.configure(true, "06:45");
                ADD_FAILURE() << "accepted";
            } catch (const SchedulerError& error) {
                EXPECT_THAT(error.what(), HasSubstr("rien n'a ete ecrit"));
                // The culprit shows on one line.
                EXPECT_EQ(std::string(error.what()).find_first_of("\n\r"), std::string::npos) << error.what();
            }
            EXPECT_FALSE(fs::exists(units_)) << "a unit was written";
            EXPECT_TRUE(calls().empty());
            continue;
        }
        scheduler.configure(true, "06:45");
        const std::string unit = service();
        // One line each, whatever the folders hold (the tests always set LOCALAPPDATA).
        EXPECT_EQ(std::count(unit.begin(), unit.end(), '\n'), 8) << unit;
        if (!can_verify) continue;
        auto [code, said] = verify({units_ / "orsanel.service", units_ / "orsanel.timer"});
        EXPECT_EQ(code, 0) << unit << said;
        EXPECT_EQ(said.find("orsanel.service"), std::string::npos) << unit << said;
    }
    if (!can_verify) GTEST_SKIP() << "systemd-analyze is not installed: the units were checked as text only";
}

TEST_F(SystemdUnitFolderTest, VerifyCatchesAnExecutablePathThatReadsAsAnotherFile)
{
    // The check above can fail: the same program, its folder written as if systemd expanded
    // `$` in it ("$$"), or with `%` left as a specifier, names a file that is not there.
    if (analyzer().isEmpty()) GTEST_SKIP() << "systemd-analyze is not installed";
    const std::string program = place_program("a$b%n");
    fs::create_directories(units_);
    std::string wrong = program;
    wrong.replace(wrong.find('$'), 1, "$$");
    for (const std::string& line : {"ExecStart=\"" + wrong + "\" --run-scheduled", "ExecStart=\"" + program + "\" --run-scheduled"}) {
        test::write_file(units_ / "orsanel.service",
                         "[Unit]\nDescription=x\n\n[Service]\nType=oneshot\n" + line + "\n");
        auto [code, said] = verify({units_ / "orsanel.service"});
        EXPECT_NE(code, 0) << line;
        EXPECT_THAT(said, HasSubstr("is not executable")) << line;
    }
}

}  // namespace
}  // namespace orsanel
