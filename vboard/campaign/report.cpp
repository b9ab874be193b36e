/*
 * Writes a campaign's result as JSON and as text, and reads the JSON back. to_json and
 * report_from_json form a pair: a key that one writes and the other reads must change in both,
 * together with the version number. Rates, intervals and pooled totals are written but not read
 * back, since to_json and format_text each compute them from the tallies. format_text therefore
 * works alike on a fresh report and on one rebuilt from a file, and it shares with to_json the
 * rule for when a model's rate is exact and needs no interval.
 */
#include "campaign/report.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/error.hpp"
#include "base/hex.hpp"
#include "campaign/statistics.hpp"

namespace vboard::campaign {
namespace {

constexpr const char* format_name = "vboard-inject";
// report_from_json accepts this number alone, so a change of layout needs a new one.
constexpr int format_version = 1;

using nlohmann::json;

// Inverse of hex32 for the reader. A bare "0x", trailing characters and values over 32 bits end in
// BadInput; a value that is not a string throws a json exception, which report_from_json turns
// into its damaged-report message.
uint32_t parse_hex(const json& value, const std::string& file, const char* what) {
  const std::string text = value.get<std::string>();
  char* end = nullptr;
  const unsigned long parsed = std::strtoul(text.c_str(), &end, 16);
  if (text.size() < 3 || text.rfind("0x", 0) != 0 || *end != '\0' || parsed > 0xFFFFFFFFUL) {
    throw BadInput(file + ": " + what + " '" + text + "' is not a 0x address");
  }
  return static_cast<uint32_t>(parsed);
}

// Counts go under the names in outcome_names, not under indices, so a renamed outcome makes
// tally_from reject older files. wrong_result is not among them; the model entries write it beside
// this object.
json tally_json(const Tally& tally) {
  json counts = json::object();
  for (size_t i = 0; i < outcome_count; ++i) {
    counts[std::string(outcome_names[i])] = tally.outcomes[i];
  }
  return counts;
}

// A missing outcome throws here rather than counting as 0. wrong_result stays at its default until
// the caller sets it.
Tally tally_from(const json& counts) {
  Tally tally;
  for (size_t i = 0; i < outcome_count; ++i) {
    tally.outcomes[i] = counts.at(std::string(outcome_names[i])).get<uint64_t>();
  }
  return tally;
}

json rate_json(uint64_t hits, uint64_t trials, double confidence, bool exact) {
  json rate;
  rate["rate"] = trials == 0 ? 0.0 : static_cast<double>(hits) / static_cast<double>(trials);
  // An exact rate is its own interval: 3 of 12 gives 0.25 for rate, low and high. With no trials
  // there is no rate to be exact about, so wilson_interval is asked even then.
  const Interval interval = exact && trials != 0 ? Interval{rate["rate"], rate["rate"]}
                                                 : wilson_interval(hits, trials, confidence);
  rate["low"] = interval.low;
  rate["high"] = interval.high;
  return rate;
}

std::string percent(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f%%", 100 * value);
  return text;
}

// The text counterpart of rate_json: "25.00%" when exact, the rate followed by its interval in
// brackets when sampled, and "-" for no trials, where the JSON has a rate of 0.
std::string rate_text(uint64_t hits, uint64_t trials, double confidence, bool exact) {
  if (trials == 0) {
    return "-";
  }
  const double rate = static_cast<double>(hits) / static_cast<double>(trials);
  if (exact) {
    return percent(rate);
  }
  const Interval interval = wilson_interval(hits, trials, confidence);
  return percent(rate) + " [" + percent(interval.low) + ", " + percent(interval.high) + "]";
}

std::string pad(const std::string& text, size_t width) {
  // Text as long as the column or longer still gets one space, so neighbours do not run together;
  // the row is then shifted, not cut.
  return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

bool all_exhaustive(const CampaignReport& report) {
  return std::all_of(report.models.begin(), report.models.end(), [](const ModelReport& m) { return m.exhaustive; });
}

}  // namespace

json to_json(const CampaignReport& report) {
  json out;
  out["format"] = format_name;
  out["version"] = format_version;
  out["image"] = {{"path", report.identity.image}, {"digest", report.identity.image_digest}};
  out["window"] = {{"given", report.identity.window},
                   {"start", hex32(report.start_address)},
                   {"end", hex32(report.end_address)},
                   {"instructions", report.window_length},
                   {"duration_us", report.window_us}};
  out["statistics"] = {{"confidence", report.confidence},
                       {"margin", report.margin},
                       {"interval", "Wilson score; exhaustive models are exact"},
                       {"sample_size", "Leveugle et al., DATE 2009, p = 0.5"},
                       {"seed", report.seed}};
  // A null tells the reader that no sample count was given, which differs from a count of 0.
  out["statistics"]["samples"] = report.samples ? json(*report.samples) : json(nullptr);
  json golden;
  golden["stop"] = report.golden_stop;
  golden["result"] = report.golden_result;
  json core = json::object();
  for (size_t i = 0; i < core_registers().size(); ++i) {
    core[std::string(core_registers()[i].name)] = hex32(report.golden_core[i]);
  }
  // The 15 core registers fill slots 0 to 14, so xPSR has slot 15; FPSCR likewise follows S0 to
  // S31 in slot 32.
  core["xPSR"] = hex32(report.golden_core[15]);
  golden["core"] = core;
  json fpu = json::object();
  for (size_t i = 0; i < fpu_registers().size(); ++i) {
    fpu[std::string(fpu_registers()[i].name)] = hex32(report.golden_fpu[i]);
  }
  fpu["FPSCR"] = hex32(report.golden_fpu[32]);
  golden["fpu"] = fpu;
  out["golden"] = golden;
  // The key is left out when the report has no shard, and the reader takes its absence as that.
  if (report.shard) {
    out["shard"] = {{"index", report.shard->index}, {"count", report.shard->count}};
  }
  json models = json::array();
  Tally total;
  for (const auto& model : report.models) {
    const Tally& t = model.tally;
    total.add(t);
    json entry;
    entry["name"] = model.name;
    entry["exhaustive"] = model.exhaustive;
    entry["population"] = model.population;
    entry["planned"] = model.planned;
    entry["needed"] = model.needed;
    entry["runs"] = t.total();
    entry["outcomes"] = tally_json(t);
    entry["silent_wrong_result"] = t.wrong_result;
    // Marking a model exhaustive is not enough: shard 0/4 of a 1000-point skip model ran 250
    // faults, so its rates keep an interval until all 1000 are in the tally.
    const bool exact = model.exhaustive && t.total() == model.population;
    json rates = json::object();
    for (size_t i = 0; i < outcome_count; ++i) {
      rates[std::string(outcome_names[i])] = rate_json(t.outcomes[i], t.total(), report.confidence, exact);
    }
    entry["rates"] = rates;
    // Masked, hang and crash runs are outside the denominator: 30 detected, 10 silent and 60
    // masked give 0.75, not 0.30.
    entry["coverage"] =
        rate_json(t[Outcome::detected], t[Outcome::detected] + t[Outcome::silent], report.confidence, exact);
    entry["margin"] = exact ? 0.0 : leveugle_margin(t.total(), model.population, report.confidence);
    models.push_back(entry);
  }
  out["models"] = models;
  json all;
  // Pooling adds raw counts, so a model with more runs weighs more in the joint figures.
  all["runs"] = total.total();
  all["outcomes"] = tally_json(total);
  all["silent_wrong_result"] = total.wrong_result;
  all["coverage"] = rate_json(total[Outcome::detected], total[Outcome::detected] + total[Outcome::silent],
                              report.confidence, all_exhaustive(report));
  out["all_models"] = all;
  json addresses = json::array();
  for (const auto& [address, entry] : report.addresses) {
    json row;
    row["address"] = hex32(address);
    row["function"] = entry.info.function;
    row["symbol"] = entry.info.symbol;
    row["file"] = entry.info.file;
    row["line"] = entry.info.line;
    row["instruction"] = entry.info.instruction;
    row["outcomes"] = tally_json(entry.tally);
    row["silent_by_model"] = entry.silent_by_model;
    addresses.push_back(row);
  }
  out["instructions"] = addresses;
  out["timing"] = {{"seconds", report.seconds},
                   {"core_seconds", report.core_seconds},
                   {"jobs", report.jobs},
                   {"runs", report.runs},
                   {"points_per_core_second",
                    report.core_seconds > 0 ? static_cast<double>(report.runs) / report.core_seconds : 0.0}};
  return out;
}

CampaignReport report_from_json(const json& in, const std::string& file) {
  // Format and version are checked before the other fields, so that a foreign file or one of
  // another layout gets a message that says so rather than a missing-key error.
  if (!in.is_object() || in.value("format", "") != format_name) {
    throw BadInput(file + ": not a fault-injection report (no \"format\": \"" + format_name +
                   "\"); give the --json output of vboard inject");
  }
  if (in.value("version", 0) != format_version) {
    throw BadInput(file + ": report version " + in.value("version", json(0)).dump() + ", this board reads version " +
                   std::to_string(format_version) + "; run the shards and the merge with one vboard");
  }
  // In this block at() and get() throw json exceptions for a missing key or a wrong type, and the
  // handler turns them into BadInput naming the file. BadInput thrown inside, by parse_hex or the
  // shard check, passes the handler with its own message.
  try {
    CampaignReport report;
    report.identity.image = in.at("image").at("path").get<std::string>();
    report.identity.image_digest = in.at("image").at("digest").get<std::string>();
    const json& window = in.at("window");
    report.identity.window = window.at("given").get<std::string>();
    report.start_address = parse_hex(window.at("start"), file, "window start");
    report.end_address = parse_hex(window.at("end"), file, "window end");
    report.window_length = window.at("instructions").get<uint64_t>();
    report.window_us = window.at("duration_us").get<double>();
    const json& statistics = in.at("statistics");
    report.confidence = statistics.at("confidence").get<double>();
    report.margin = statistics.at("margin").get<double>();
    report.seed = statistics.at("seed").get<uint64_t>();
    if (!statistics.at("samples").is_null()) {
      report.samples = statistics.at("samples").get<uint64_t>();
    }
    const json& golden = in.at("golden");
    report.golden_stop = golden.at("stop").get<std::string>();
    report.golden_result = golden.at("result").get<std::vector<uint32_t>>();
    // Registers are looked up by name and stored by position, so the order of keys in the file
    // does not matter.
    for (size_t i = 0; i < core_registers().size(); ++i) {
      report.golden_core[i] = parse_hex(golden.at("core").at(std::string(core_registers()[i].name)), file, "register");
    }
    report.golden_core[15] = parse_hex(golden.at("core").at("xPSR"), file, "register");
    for (size_t i = 0; i < fpu_registers().size(); ++i) {
      report.golden_fpu[i] = parse_hex(golden.at("fpu").at(std::string(fpu_registers()[i].name)), file, "register");
    }
    report.golden_fpu[32] = parse_hex(golden.at("fpu").at("FPSCR"), file, "register");
    if (in.contains("shard")) {
      report.shard = Shard{in.at("shard").at("index").get<uint32_t>(), in.at("shard").at("count").get<uint32_t>()};
      // Same range as parse_shard allows: 3/4 passes, 4/4 is refused.
      if (report.shard->count == 0 || report.shard->index >= report.shard->count) {
        throw BadInput(file + ": shard " + std::to_string(report.shard->index) + "/" +
                       std::to_string(report.shard->count) + " is out of range");
      }
    }
    for (const auto& entry : in.at("models")) {
      ModelReport model;
      model.name = entry.at("name").get<std::string>();
      model.exhaustive = entry.at("exhaustive").get<bool>();
      model.population = entry.at("population").get<uint64_t>();
      model.planned = entry.at("planned").get<uint64_t>();
      model.needed = entry.at("needed").get<uint64_t>();
      model.tally = tally_from(entry.at("outcomes"));
      model.tally.wrong_result = entry.at("silent_wrong_result").get<uint64_t>();
      report.models.push_back(model);
    }
    for (const auto& row : in.at("instructions")) {
      AddressReport entry;
      entry.info.function = row.at("function").get<std::string>();
      entry.info.symbol = row.at("symbol").get<std::string>();
      entry.info.file = row.at("file").get<std::string>();
      entry.info.line = row.at("line").get<int>();
      entry.info.instruction = row.at("instruction").get<std::string>();
      entry.tally = tally_from(row.at("outcomes"));
      entry.silent_by_model = row.at("silent_by_model").get<std::map<std::string, uint64_t>>();
      report.addresses[parse_hex(row.at("address"), file, "instruction address")] = entry;
    }
    const json& timing = in.at("timing");
    report.seconds = timing.at("seconds").get<double>();
    report.core_seconds = timing.at("core_seconds").get<double>();
    report.jobs = timing.at("jobs").get<unsigned>();
    report.runs = timing.at("runs").get<uint64_t>();
    return report;
  } catch (const json::exception& error) {
    throw BadInput(file + ": damaged report (" + std::string(error.what()) + "); run that shard again");
  }
}

// `top` limits only the list of silent instructions; the tables cover each model in full.
std::string format_text(const CampaignReport& report, size_t top) {
  std::string out;
  out += "image:          " + report.identity.image + "\n";
  // to_string gives six decimals; cutting two places after the point turns 12.345678 into 12.34,
  // truncated rather than rounded.
  out += "window:         " + report.identity.window + ": " + hex32(report.start_address) + " to " +
         hex32(report.end_address) + ", " + std::to_string(report.window_length) + " instructions, " +
         std::to_string(report.window_us).substr(0, std::to_string(report.window_us).find('.') + 3) + " us\n";
  out += "golden run:     idle in " + report.golden_stop;
  if (!report.golden_result.empty()) {
    out += ", result " + std::to_string(report.golden_result.front());
  }
  out += "\n";
  if (report.shard) {
    out += "shard:          " + std::to_string(report.shard->index) + "/" + std::to_string(report.shard->count) +
           " (merge the shards' --json reports with vboard inject merge)\n";
  }
  char confidence[32];
  // %g drops trailing zeros, so 0.95 prints as 95% and 0.999 as 99.9%; the text serves the three
  // headings below.
  std::snprintf(confidence, sizeof confidence, "%g%%", 100 * report.confidence);
  out += std::string("intervals:      Wilson score at ") + confidence +
         " confidence; exhaustive models are exact (every fault of the window run)\n\n";

  // The outcome heads must stand in the order of outcome_names, since the rows fill those columns
  // by outcome index; the widths 16, 9 and 10 are repeated in the rows below.
  const std::vector<std::string> heads{"model", "runs", "masked", "detected", "silent", "hang", "crash"};
  out += pad(heads[0], 16) + pad(heads[1], 9);
  for (size_t i = 2; i < heads.size(); ++i) {
    out += pad(heads[i], 10);
  }
  out += "coverage (detected / (detected + silent))\n";
  Tally total;
  for (const auto& model : report.models) {
    const Tally& t = model.tally;
    total.add(t);
    const bool exact = model.exhaustive && t.total() == model.population;
    out += pad(model.name, 16) + pad(std::to_string(t.total()), 9);
    for (size_t i = 0; i < outcome_count; ++i) {
      out += pad(std::to_string(t.outcomes[i]), 10);
    }
    out += rate_text(t[Outcome::detected], t[Outcome::detected] + t[Outcome::silent], report.confidence, exact);
    out += "\n";
  }
  out += pad("all, pooled", 16) + pad(std::to_string(total.total()), 9);
  for (size_t i = 0; i < outcome_count; ++i) {
    out += pad(std::to_string(total.outcomes[i]), 10);
  }
  out += rate_text(total[Outcome::detected], total[Outcome::detected] + total[Outcome::silent], report.confidence,
                   all_exhaustive(report));
  out += "\n\nrates (";
  out += std::string(confidence) + " interval):\n";
  // Here each outcome is divided by all runs of the model, while the coverage column above divides
  // by detected plus silent: 30 detected and 10 silent in 100 runs are 30% here and 75% there.
  for (const auto& model : report.models) {
    const Tally& t = model.tally;
    const bool exact = model.exhaustive && t.total() == model.population;
    out += "  " + pad(model.name, 15);
    for (size_t i = 0; i < outcome_count; ++i) {
      out += std::string(outcome_names[i]) + " " + rate_text(t.outcomes[i], t.total(), report.confidence, exact) +
             (i + 1 < outcome_count ? "; " : "");
    }
    out += "\n";
  }
  out += "\nsample size (Leveugle et al., DATE 2009) for a margin of " + percent(report.margin) + " at " +
         confidence + " confidence:\n";
  for (const auto& model : report.models) {
    out += "  " + pad(model.name, 15) + "population " + std::to_string(model.population) + ", ";
    // An exhaustive model has no sample size to reach, so its line shows how far it got, such as
    // 250 of 1000 for one shard of four.
    if (model.exhaustive) {
      out += "exhaustive: " + std::to_string(model.tally.total()) + " of " + std::to_string(model.population) +
             " run\n";
    } else {
      char margin[64];
      std::snprintf(margin, sizeof margin, "%.2f%%",
                    100 * leveugle_margin(model.tally.total(), model.population, report.confidence));
      out += "needs " + std::to_string(model.needed) + ", ran " + std::to_string(model.tally.total()) +
             " (margin " + margin + ")\n";
    }
  }

  // Pointers into report.addresses, so that sorting copies no entries; they hold because the
  // report is const here.
  std::vector<std::pair<uint32_t, const AddressReport*>> silent;
  for (const auto& [address, entry] : report.addresses) {
    if (entry.tally[Outcome::silent] > 0) {
      silent.emplace_back(address, &entry);
    }
  }
  // Sorted by the number of silent faults, not by their share: 5/100 comes before 4/4. Equal
  // counts keep the order of report.addresses.
  std::stable_sort(silent.begin(), silent.end(), [](const auto& a, const auto& b) {
    return a.second->tally[Outcome::silent] > b.second->tally[Outcome::silent];
  });
  out += "\ninstructions whose faults most often go silent (silent / faults there):\n";
  if (silent.empty()) {
    out += "  none\n";
  }
  for (size_t i = 0; i < silent.size() && i < top; ++i) {
    const auto& [address, entry] = silent[i];
    std::string where = entry->info.function;
    // The two names differ when the debug information and the symbol table disagree, as for an
    // inlined function; the line then names the inlined function first and the enclosing symbol
    // after "in".
    if (!entry->info.symbol.empty() && entry->info.symbol != entry->info.function) {
      where += " in " + entry->info.symbol;
    }
    if (!entry->info.file.empty()) {
      where += " (" + entry->info.file + ":" + std::to_string(entry->info.line) + ")";
    }
    std::string models;
    for (const auto& [model, count] : entry->silent_by_model) {
      models += (models.empty() ? "" : ", ") + model + " " + std::to_string(count);
    }
    out += "  " + hex32(address) + "  " + pad(std::to_string(entry->tally[Outcome::silent]) + "/" +
                                               std::to_string(entry->tally.total()), 10) +
           pad(entry->info.instruction, 28) + where + ": " + models + "\n";
  }
  char timing[160];
  // The cast matches %llu whatever type uint64_t is on the platform, and snprintf cuts off text
  // that would not fit the buffer. 1000 runs in 20 core-seconds read as 50 points per core-second,
  // however many boards shared the work.
  std::snprintf(timing, sizeof timing, "\n%llu runs in %.1f s on %u board%s: %.0f fault points per core-second\n",
                static_cast<unsigned long long>(report.runs), report.seconds, report.jobs, report.jobs == 1 ? "" : "s",
                report.core_seconds > 0 ? static_cast<double>(report.runs) / report.core_seconds : 0.0);
  out += timing;
  return out;
}

}  // namespace vboard::campaign
