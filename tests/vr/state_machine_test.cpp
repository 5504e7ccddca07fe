/*
 * Drives a StateMachine one step at a time and compares the exact order of exit, enter and process
 * callbacks, so a reordered call fails just as a missing one does. Three registered states append
 * to one shared event list, each test adds its own transitions, and Step returns what a single
 * Process call recorded.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "app/log.h"
#include "vr/state_machine.h"

namespace
{

enum class Grab
{
    A,
    B,
    C,
    Unregistered
};

// A machine whose states record every callback into one event list.
class StateMachineTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        savedLevel = Log::GetLevel();
        // Debug level lets the [DEBUG] transition line through, so the test that expects silence
        // checks the machine's own log switch and not a level filter.
        Log::SetLevel(Log::DebugLevel);
        for (auto [state, name] : {std::pair{Grab::A, "A"}, std::pair{Grab::B, "B"}, std::pair{Grab::C, "C"}})
        {
            const std::string n = name;
            machine.AddState(
                state, n, [this, n] { events.push_back("enter " + n); },
                [this, n] { events.push_back("exit " + n); },
                [this, n](float dt)
                { events.push_back("process " + n + " " + std::to_string(int(dt * 1000))); });
        }
    }
    void TearDown() override { Log::SetLevel(savedLevel); }

    // Clears first, so the result covers one step only. Times appear as whole milliseconds: 0.5f
    // gives 500, the default 0.016f gives 16.
    std::vector<std::string> Step(float dt = 0.016f)
    {
        events.clear();
        machine.Process(dt);
        return events;
    }

    int savedLevel = 0;
    StateMachine<Grab> machine{Grab::A};
    std::vector<std::string> events;
};

using Events = std::vector<std::string>;

TEST_F(StateMachineTest, StateWithoutTransitionsOnlyProcesses)
{
    EXPECT_TRUE(events.empty()) << "the initial state is not entered";
    EXPECT_EQ(Step(0.5f), (Events{"process A 500"}));
    EXPECT_EQ(machine.GetState(), Grab::A);
}

TEST_F(StateMachineTest, EveryTransitionOfTheStartingListFiresInOrder)
{
    bool bGuardCalled = false;
    // Both guards on A are true: the first moves to B, then the rest of A's list still runs and
    // leaves B for C. B's own list is not consulted in this step, so its guard never sets the
    // flag.
    machine.AddTransition(Grab::A, Grab::B, "a to b", [] { return true; });
    machine.AddTransition(Grab::A, Grab::C, "a to c", [] { return true; });
    machine.AddTransition(Grab::B, Grab::A, "b to a", [&] { return bGuardCalled = true; });
    testing::internal::CaptureStdout();
    EXPECT_EQ(Step(), (Events{"exit A", "enter B", "exit B", "enter C", "process C 16"}));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "changes are not logged by default";
    EXPECT_FALSE(bGuardCalled);
    EXPECT_EQ(machine.GetState(), Grab::C);
}

TEST_F(StateMachineTest, SelfTransitionExitsAndReenters)
{
    machine.AddTransition(Grab::A, Grab::A, "again", [] { return true; });
    EXPECT_EQ(Step(), (Events{"exit A", "enter A", "process A 16"}));
}

TEST_F(StateMachineTest, GuardTrueInALaterStepFiresThen)
{
    bool go = false;
    machine.AddTransition(Grab::A, Grab::B, "go", [&] { return go; });
    EXPECT_EQ(Step(), (Events{"process A 16"}));
    go = true;
    EXPECT_EQ(Step(), (Events{"exit A", "enter B", "process B 16"}));
}

TEST_F(StateMachineTest, FirstRegistrationStays)
{
    // SetUp already registered B, so neither these callbacks nor the name "other" take effect.
    machine.AddState(
        Grab::B, "other", [this] { events.push_back("second enter"); }, [] {}, [](float) {});
    machine.AddTransition(Grab::A, Grab::B, "go", [] { return true; });
    machine.SetLogChanges(true);
    testing::internal::CaptureStdout();
    EXPECT_EQ(Step(), (Events{"exit A", "enter B", "process B 16"}));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[DEBUG] StateChange from A -> B, (go)\n");
}

TEST_F(StateMachineTest, UnregisteredStatesThrow)
{
    // An unknown source throws at registration, an unknown target only once the transition fires
    // inside Process.
    EXPECT_THROW(machine.AddTransition(Grab::Unregistered, Grab::A, "x", [] { return true; }),
                 std::out_of_range);
    machine.AddTransition(Grab::A, Grab::Unregistered, "lost", [] { return true; });
    EXPECT_THROW(machine.Process(0.0f), std::out_of_range);
}

} // namespace
