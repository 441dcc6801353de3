// A scenario of the simulation: the desk a run starts with, and what the
// operator and the machine do on it, played through the run's actions
// (Run.h). Every scenario runs from a seed, under the scheduler or on real
// threads, with every property checked at every step.
//
//   random                the seed chooses the desk, the device's dialect and
//                         everything the operator and the machine do
//   soak                  the feeding loop kept running for hours through
//                         faults switched at random moments and replugs
//   table/<flow>/<fault>  one row of the fault table: a workflow met by one
//                         fault of the autoloader (FaultRows.h)
#pragma once

#include <memory>
#include <string>

#include "sim/program/Scenario.h"

namespace zentrel::simulation {

class Run;
struct RunOptions;

class Operator {
 public:
  virtual ~Operator() = default;
  // The desk the run starts with (its time scale is the run's).
  virtual simexe::Scenario Desk(const RunOptions& options) = 0;
  // Whether the device answers in the dialect the seed chooses, or plainly.
  virtual bool SeededDialect() const { return true; }
  // Starts the program and acts until the run's end or its first failure.
  virtual void Play(Run& run) = 0;
};

// The scenario of this name; null when there is none.
std::unique_ptr<Operator> MakeOperator(const std::string& scenario);

std::unique_ptr<Operator> MakeRandomOperator();
std::unique_ptr<Operator> MakeSoakOperator();

}  // namespace zentrel::simulation
