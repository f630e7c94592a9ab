// The check that a record's field list names every member in declaration
// order, on one fixture with a member of each kind the mapping supports.
#include <gtest/gtest.h>
#include <pagvela/PVCharge.h>
#include <pagvela/PVLib.h>

#include <string>
#include <vector>

namespace {

using PVLib::TFieldInfo;
using PVLib::Detail::MakeDateField;
using PVLib::Detail::MakeField;

struct TProbe {
  std::string text;
  double number = 0;
  bool flag = false;
  std::vector<std::string> lines;
  std::unique_ptr<PVCharge::TPVChargeItem> item;
  PVLib::TDateTime when = 0;
};

const TFieldInfo Text = MakeField<&TProbe::text>("text");
const TFieldInfo Number = MakeField<&TProbe::number>("number");
const TFieldInfo Flag = MakeField<&TProbe::flag>("flag");
const TFieldInfo Lines = MakeField<&TProbe::lines>("lines");
const TFieldInfo Item = MakeField<&TProbe::item>("item");
const TFieldInfo When = MakeDateField<&TProbe::when>("when");

std::string FaultOf(const std::vector<TFieldInfo>& AFields) {
  TProbe Probe;
  return PVLib::Detail::FieldListFault(AFields, &Probe, sizeof(TProbe), alignof(TProbe));
}

// A record whose list leaves out a member, as a slip in an edit would.
struct TDrifted {
  std::string kept;
  double dropped = 0;
  std::string last;
  PV_RECORD(TDrifted);
};

PV_DEFINE_RECORD(TDrifted, PV_FIELD(kept), PV_FIELD(last))
PV_GENERIC_JSON(TDrifted)

}  // namespace

TEST(FieldLists, CompleteListInDeclarationOrderPasses) {
  EXPECT_EQ(FaultOf({Text, Number, Flag, Lines, Item, When}), "");
}

TEST(FieldLists, EveryLeftOutMemberIsNamedByItsNeighbours) {
  const struct {
    std::vector<TFieldInfo> Fields;
    const char* Fault;
  } Cases[] = {
      {{Number, Flag, Lines, Item, When}, "a member declared before 'number' is not listed"},
      {{Text, Flag, Lines, Item, When},
       "a member declared between 'text' and 'flag' is not listed"},
      // The bool leaves a gap of the next member's alignment exactly.
      {{Text, Number, Lines, Item, When},
       "a member declared between 'number' and 'lines' is not listed"},
      {{Text, Number, Flag, Item, When},
       "a member declared between 'flag' and 'item' is not listed"},
      {{Text, Number, Flag, Lines, When},
       "a member declared between 'lines' and 'when' is not listed"},
      {{Text, Number, Flag, Lines, Item}, "a member declared after 'item' is not listed"},
      {{}, "no member is listed"},
  };
  for (const auto& C : Cases) EXPECT_EQ(FaultOf(C.Fields), C.Fault);
}

TEST(FieldLists, OrderAndRepeatsAreFaults) {
  EXPECT_EQ(FaultOf({Text, Flag, Number, Lines, Item, When}),
            "'number' is listed after 'flag' but declared before it (or listed twice)");
  EXPECT_EQ(FaultOf({Text, Number, Number, Flag, Lines, Item, When}),
            "'number' is listed after 'number' but declared before it (or listed twice)");
  EXPECT_EQ(FaultOf({When, Text, Number, Flag, Lines, Item}),
            "'text' is listed after 'when' but declared before it (or listed twice)");
}

// The reader turns exceptions into failures of the read; a drifted list must
// not end up as one of those.
TEST(FieldListsDeathTest, DriftStopsTheProgramAtFirstUseNamingClassAndMembers) {
  EXPECT_DEATH(
      {
        try {
          auto R = TDrifted::FromJsonString(R"({"kept":"a","dropped":1,"last":"b"})");
          if (R) (void)R->ToJsonString();
        } catch (...) {
        }
      },
      "field list of TDrifted does not match its members: "
      "a member declared between 'kept' and 'last' is not listed");
}
