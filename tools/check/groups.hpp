// The contract in groups of cases, each run on its own (in a child
// process) so that a driver that crashes fails that group only.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "group_report.hpp"
#include "host_end.hpp"

namespace zelvo::check {

struct Group {
    const char* name;
    const char* summary;  // one line for --list
    void (*run)(const DriverExports& driver, GroupReport& report);
};

std::span<const Group> contractGroups();
const Group* findGroup(const std::string& name);

// The groups' bodies, one file for each kind.
void checkModelList(const DriverExports& driver, GroupReport& report);
void checkCapabilities(const DriverExports& driver, GroupReport& report);
void checkMotion(const DriverExports& driver, GroupReport& report);
void checkLens(const DriverExports& driver, GroupReport& report);
void checkPresets(const DriverExports& driver, GroupReport& report);
void checkAuxiliary(const DriverExports& driver, GroupReport& report);
void checkAddress(const DriverExports& driver, GroupReport& report);
void checkNullRules(const DriverExports& driver, GroupReport& report);
void checkReentry(const DriverExports& driver, GroupReport& report);
void checkInstances(const DriverExports& driver, GroupReport& report);
void checkMemory(const DriverExports& driver, GroupReport& report);
void checkThreads(const DriverExports& driver, GroupReport& report);
void checkTime(const DriverExports& driver, GroupReport& report);

// Shared by the groups: "'text'" or "null" for a text argument.
std::string quoted(const char* text);
// The initialisation text that gives an instance this address.
std::string addressParams(std::int32_t address);
// The opening of a group's cases: a fresh instance on host with these
// parameters, its init marked first (a crash there is placed), a null
// handle reported. False when there is no instance.
bool openInstance(GroupReport& report, HostEnd& host, const char* params, bool withSend = true,
                  bool withChanged = true);

}  // namespace zelvo::check
