/*
 * Keeps one process-wide list of named release steps and runs them stage by stage at shutdown.
 * Adding, removing and taking out a step go through the registry's mutex, while the steps
 * themselves run without it. A step leaves the list before it runs, so a repeated call does not
 * run it again, and one registered meanwhile for the current or a later stage is picked up.
 */
#include "ProcessShutdown.h"

#include <QLoggingCategory>

#include <algorithm>
#include <exception>
#include <mutex>
#include <vector>

Q_LOGGING_CATEGORY(lcShutdown, "kestrix.shutdown")

namespace Kx {

namespace {

struct Step {
    ShutdownStage stage;
    QString name;
    std::function<void()> run;
};

struct Registry {
    std::mutex mutex;
    std::vector<Step> steps;
};

// Never destroyed: a step registered by code that runs during exit must not
// meet a registry that is already gone.
Registry &registry()
{
    static Registry *instance = new Registry;
    return *instance;
}

std::vector<Step>::iterator findStep(std::vector<Step> &steps, const QString &name)
{
    return std::find_if(steps.begin(), steps.end(), [&](const Step &step) { return step.name == name; });
}

} // namespace

void addShutdownStep(ShutdownStage stage, const QString &name, std::function<void()> step)
{
    Registry &r = registry();
    std::lock_guard<std::mutex> locker(r.mutex);
    const auto found = findStep(r.steps, name);
    // Replacing in place keeps the step's position, which decides its turn within the stage.
    if (found != r.steps.end()) {
        found->stage = stage;
        found->run = std::move(step);
        return;
    }
    r.steps.push_back({stage, name, std::move(step)});
}

void removeShutdownStep(const QString &name)
{
    Registry &r = registry();
    std::lock_guard<std::mutex> locker(r.mutex);
    const auto found = findStep(r.steps, name);
    if (found != r.steps.end())
        r.steps.erase(found);
}

void shutdownProcess()
{
    Registry &r = registry();
    for (int stage = int(ShutdownStage::Managers); stage <= int(ShutdownStage::Bus); ++stage) {
        // The list is searched afresh for each step because the step before may have added or
        // removed others.
        for (;;) {
            Step step;
            {
                std::lock_guard<std::mutex> locker(r.mutex);
                const auto last = std::find_if(r.steps.rbegin(), r.steps.rend(),
                                               [&](const Step &s) { return int(s.stage) == stage; });
                if (last == r.steps.rend())
                    break;
                step = std::move(*last);
                // A reverse iterator's base() lies one element past it, so it is advanced first:
                // for the last of three steps, this erases index 2.
                r.steps.erase(std::next(last).base());
            }
            // A step runs outside the lock: releasing one singleton may make
            // or release another.
            try {
                // Calling an empty std::function would throw.
                if (step.run)
                    step.run();
            } catch (const std::exception &error) {
                qCWarning(lcShutdown) << "releasing" << step.name << "failed:" << error.what();
            } catch (...) {
                qCWarning(lcShutdown) << "releasing" << step.name << "failed";
            }
        }
    }
}

} // namespace Kx
