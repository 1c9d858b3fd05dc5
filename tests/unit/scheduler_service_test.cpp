#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "services/scheduler_service.h"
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

// A stand-in for the Windows task scheduler: keeps the tasks created through it and records
// every call; a scripted result can replace the next create or delete.
class FakeSchtasks {
public:
    struct Task {
        std::string command;
        std::string time;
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
        if (verb == "/Create") {
            tasks[name] = Task{arguments.at(4), arguments.at(8)};
            return {0, "Operation reussie.", ""};
        }
        return {1, "", "Argument non valide."};
    }

    std::map<std::string, Task> tasks;
    std::vector<Arguments> calls;
    std::vector<std::string> programs;
    std::optional<SchedulerService::ToolResult> next_failure;
};

class SchedulerServiceTest : public ::testing::Test {
protected:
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
    schtasks.tasks[TASK] = {"x", "08:00"};
    EXPECT_TRUE(service.is_configured());
    ASSERT_EQ(schtasks.calls.size(), 2u);
    EXPECT_THAT(schtasks.calls[0], ElementsAre("/Query", "/TN", TASK));
    EXPECT_THAT(schtasks.programs, ElementsAre("schtasks", "schtasks"));
}

TEST_F(SchedulerServiceTest, EnablingCreatesTheDailyTaskWithTheseArguments)
{
    windows_service().configure(true, "07:45");
    ASSERT_EQ(schtasks.calls.size(), 1u);
    EXPECT_THAT(schtasks.calls[0], ElementsAre("/Create", "/TN", TASK, "/TR", PROGRAM_COMMAND, "/SC", "DAILY", "/ST",
                                               "07:45", "/F"));
    EXPECT_EQ(schtasks.programs[0], "schtasks");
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
    EXPECT_EQ(schtasks.tasks[TASK].command, PROGRAM_COMMAND);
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
    schtasks.tasks[TASK] = {PROGRAM_COMMAND, "08:00"};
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
    EXPECT_THAT(logged_arguments(), ElementsAre("/Create", "/TN", TASK, "/TR", PROGRAM_COMMAND, "/SC", "DAILY", "/ST",
                                                "09:15", "/F"));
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
              "[Unit]\nDescription=Orsanel - Veilles quotidiennes\n\n[Service]\nType=oneshot\n"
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
        bool command;
        std::string expected;
    };
    const Case cases[] = {
        {"/usr/bin/orsanel", true, "\"/usr/bin/orsanel\""},
        {"/opt/mon dossier/orsanel", true, "\"/opt/mon dossier/orsanel\""},
        {"/opt/100%/orsanel", true, "\"/opt/100%%/orsanel\""},
        {"/opt/a$b/orsanel", true, "\"/opt/a$$b/orsanel\""},
        {"LOCALAPPDATA=/home/a$b", false, "\"LOCALAPPDATA=/home/a$b\""},
        {"/opt/say\"hi\\/orsanel", true, "\"/opt/say\\\"hi\\\\/orsanel\""},
    };
    for (const auto& c : cases) EXPECT_EQ(SchedulerService::systemd_quoted(c.argument, c.command), c.expected) << c.argument;
}

}  // namespace
}  // namespace orsanel
