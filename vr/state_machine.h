// StateMachine: a small machine over an enumeration of states, each with a name, enter, exit and
// process callbacks and guarded transitions tested in the order they were added. Each step fires
// every transition of the starting state's list whose guard holds, in order, then processes the
// state it ends in. Needs app/log.h.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/log.h"

template <typename State> class StateMachine
{
  public:
    using VoidCallback = std::function<void()>;
    using ProcessCallback = std::function<void(float)>;
    using GuardCallback = std::function<bool()>;

    explicit StateMachine(State initialState) : state(initialState) {}

    // The first registration of a state stays.
    void AddState(State s, const std::string& name, VoidCallback onEnter, VoidCallback onExit,
                  ProcessCallback onProcess)
    {
        if (stateTable.find(s) != stateTable.end())
        {
            return;
        }
        stateTable.emplace(s, StateEntry{std::move(onEnter), std::move(onExit), std::move(onProcess), {}});
        stateNames.emplace(s, name);
    }

    void AddTransition(State from, State to, const std::string& name, GuardCallback guard)
    {
        stateTable.at(from).transitions.push_back(Transition{std::move(guard), to, name});
    }

    void Process(float dt)
    {
        // The list of the state current when the step begins; indexed so that a transition added
        // from a callback cannot leave a dangling iterator.
        const std::vector<Transition>& transitions = stateTable.at(state).transitions;
        const size_t count = transitions.size();
        for (size_t i = 0; i < count; ++i)
        {
            if (!transitions[i].guard())
            {
                continue;
            }
            const Transition& transition = transitions[i];
            if (logChanges)
            {
                Log::Debug("StateChange from %s -> %s, (%s)\n", stateNames.at(state).c_str(),
                           stateNames.at(transition.state).c_str(), transition.name.c_str());
            }
            const State target = transition.state;
            stateTable.at(state).onExit();
            stateTable.at(target).onEnter();
            state = target;
        }
        stateTable.at(state).onProcess(dt);
    }

    State GetState() const { return state; }
    void SetLogChanges(bool enabled) { logChanges = enabled; }

  private:
    struct Transition
    {
        GuardCallback guard;
        State state;
        std::string name;
    };

    struct StateEntry
    {
        VoidCallback onEnter;
        VoidCallback onExit;
        ProcessCallback onProcess;
        std::vector<Transition> transitions;
    };

    State state;
    std::map<State, StateEntry> stateTable;
    std::map<State, std::string> stateNames;
    bool logChanges = false;
};
