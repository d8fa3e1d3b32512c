#pragma once
// The two sides of an offline run. Each serves the SCHEMADB rows of offline
// targets that its id lists admit, one member at a time, and takes its
// steps for each (OfflineSteps.h): the source side receives and processes
// acknowledgements, prepares a data package and sends; the target side
// receives and processes data packages and sends acknowledgements. Used by
// the thread that runs the engine, for the length of Run.
#include <string>
#include <vector>

#include "core/Tandor.h"
#include "offline/OfflineMember.h"

namespace tandor {

class TOfflineRun {
 public:
  virtual ~TOfflineRun() = default;
  TOfflineRun(const TOfflineRun&) = delete;
  TOfflineRun& operator=(const TOfflineRun&) = delete;

  void Run();

 protected:
  // side: 'S' for the source side, 'T' for the target side (OFFDIR).
  TOfflineRun(TTandor& engine, const TOfflineRunParams& params, char side);
  // The steps of one member.
  virtual void Serve(TOfflineMember& member) = 0;
  // The member with its offline folder, expanded with the member's
  // variables; each step sees the variables set anew.
  TOfflineMember& WithFolder(TOfflineMember& member);

  TTandor& engine_;
  const TOfflineRunParams params_;
  const char side_;

 private:
  std::vector<TOfflineMember> ReadMembers();
  // The end of a run names what it left undone.
  void LogOutcome();
};

class TOfflineSourceRun : public TOfflineRun {
 public:
  TOfflineSourceRun(TTandor& engine, const TOfflineRunParams& params)
      : TOfflineRun(engine, params, 'S') {}

 private:
  void Serve(TOfflineMember& member) override;
};

class TOfflineTargetRun : public TOfflineRun {
 public:
  TOfflineTargetRun(TTandor& engine, const TOfflineRunParams& params)
      : TOfflineRun(engine, params, 'T') {}

 private:
  void Serve(TOfflineMember& member) override;
};

}  // namespace tandor
