// The clock tree's structure for the picture: which input each mux selects and each divider's value, read from
// the same RCC registers compute_clock_tree reads; every frequency is the tree's own, so the picture and the
// report cannot disagree. A kernel clock the tree gains later shows as a node without an edge until its
// source is added here.

#include "periph/clock/clock_graph.hpp"

#include <array>
#include <tuple>

namespace vboard {
namespace {

uint32_t field(uint32_t value, unsigned position, unsigned width) {
  return (value >> position) & ((1U << width) - 1U);
}

constexpr std::array<unsigned, 16> ahb_divider{1, 1, 1, 1, 1, 1, 1, 1, 2, 4, 8, 16, 64, 128, 256, 512};
constexpr std::array<unsigned, 8> apb_divider{1, 1, 1, 1, 2, 4, 8, 16};

// The PLL fields every PLL configuration register shares: N at 6, P at 16 (a 2-bit code), Q at 24, R at 28,
// named as RM0385 names them (PLLN, PLLI2SN, PLLSAIN, ...).
void add_pll(ClockGraph& graph, const std::string& name, uint32_t cfgr, uint64_t vco_hz,
             const std::vector<std::pair<char, uint64_t>>& outputs) {
  graph.nodes.push_back({name + " VCO", "pll", vco_hz});
  graph.edges.push_back({"PLL input", name + " VCO", name + "N x" + std::to_string(field(cfgr, 6, 9))});
  for (const auto& [output, hz] : outputs) {
    const std::string node = name + " " + output;
    graph.nodes.push_back({node, "pll", hz});
    unsigned divider = 0;
    if (output == 'P') {
      divider = (field(cfgr, 16, 2) + 1U) * 2U;
    } else if (output == 'Q') {
      divider = field(cfgr, 24, 4);
    } else {
      divider = field(cfgr, 28, 3);
    }
    graph.edges.push_back({name + " VCO", node, name + output + " /" + std::to_string(divider)});
  }
}

}  // namespace

const ClockNode* ClockGraph::node(const std::string& name) const {
  for (const auto& candidate : nodes) {
    if (candidate.name == name) {
      return &candidate;
    }
  }
  return nullptr;
}

bool ClockGraph::is_off(const std::string& name) const {
  const ClockNode* found = node(name);
  return found == nullptr || found->hz == 0 || found->gated;
}

ClockGraph clock_graph(const RccClockRegisters& registers, const ClockTree& tree) {
  const auto& r = registers;
  ClockGraph graph;
  graph.nodes = {{"HSI", "oscillator", tree.hsi_hz},
                 {"HSE", "oscillator", tree.hse_hz},
                 {"LSI", "oscillator", tree.lsi_hz},
                 {"LSE", "oscillator", tree.lse_hz},
                 {"PLL input", "pll", tree.pll_input_hz}};
  const std::string pll_source = (r.pllcfgr & (1U << 22)) != 0 ? "HSE" : "HSI";
  graph.edges.push_back(
      {pll_source, "PLL input", "PLLSRC = " + pll_source + ", PLLM /" + std::to_string(field(r.pllcfgr, 0, 6))});
  add_pll(graph, "PLL", r.pllcfgr, tree.pll_vco_hz, {{'P', tree.pll_p_hz}, {'Q', tree.pll_q_hz}});
  add_pll(graph, "PLLI2S", r.plli2scfgr, tree.plli2s_vco_hz,
          {{'P', tree.plli2s_p_hz}, {'Q', tree.plli2s_q_hz}, {'R', tree.plli2s_r_hz}});
  add_pll(graph, "PLLSAI", r.pllsaicfgr, tree.pllsai_vco_hz,
          {{'P', tree.pllsai_p_hz}, {'Q', tree.pllsai_q_hz}, {'R', tree.pllsai_r_hz}});

  // SYSCLK from what SWS reports (a switch SW asks for and SWS does not show yet is named as such), then the bus
  // prescalers and the timer clocks' x2 (x4 with TIMPRE) rule.
  graph.nodes.push_back({"SYSCLK", "system", tree.sysclk_hz});
  const std::string sysclk_from = tree.sysclk_source == "PLL" ? "PLL P" : tree.sysclk_source;
  static const std::array<const char*, 4> system_sources{"HSI", "HSE", "PLL", "the reserved value 3"};
  const char* asked = system_sources[field(r.cfgr, 0, 2)];
  graph.edges.push_back({sysclk_from, "SYSCLK",
                         tree.sysclk_source == asked
                             ? "SW = " + tree.sysclk_source
                             : "SWS = " + tree.sysclk_source + " (SW asks for " + asked + ")"});
  graph.nodes.push_back({"HCLK", "system", tree.hclk_hz});
  graph.edges.push_back({"SYSCLK", "HCLK", "HPRE /" + std::to_string(ahb_divider[field(r.cfgr, 4, 4)])});
  const bool timpre = (r.dckcfgr1 & (1U << 24)) != 0;
  for (const auto& [bus, position, prescaler, timers, hz, timer_hz] :
       {std::tuple{"PCLK1", 10U, "PPRE1", "APB1 timers", tree.pclk1_hz, tree.apb1_timer_hz},
        std::tuple{"PCLK2", 13U, "PPRE2", "APB2 timers", tree.pclk2_hz, tree.apb2_timer_hz}}) {
    const unsigned divider = apb_divider[field(r.cfgr, position, 3)];
    graph.nodes.push_back({bus, "system", hz});
    graph.edges.push_back({"HCLK", bus, std::string(prescaler) + " /" + std::to_string(divider)});
    graph.nodes.push_back({timers, "system", timer_hz});
    if (timpre && divider <= 4) {
      graph.edges.push_back({"HCLK", timers, "TIMPRE x1"});
    } else {
      graph.edges.push_back({bus, timers, divider == 1 ? "x1" : (timpre ? "x4" : "x2")});
    }
  }

  // The kernel clocks: the source each selection field picks, named "FIELD = SOURCE" as RM0385 names the field,
  // with its divider where there is one.
  const auto selected = [](const std::string& from, const std::string& to, const std::string& selection,
                           const std::string& divider = "") -> ClockEdge {
    std::string source = from;
    if (const size_t kernel = source.find(" kernel"); kernel != std::string::npos) {
      source.erase(kernel);
    }
    return {from, to, selection + " = " + source + (divider.empty() ? "" : ", " + divider)};
  };
  const auto source_of = [&](const std::string& kernel) -> ClockEdge {
    const std::string to = kernel + " kernel";
    if (kernel == "SAI1" || kernel == "SAI2") {
      const std::string selection = kernel + "SEL";
      const uint32_t select = field(r.dckcfgr1, kernel == "SAI1" ? 20 : 22, 2);
      if (select == 0) {
        return selected("PLLSAI Q", to, selection, "PLLSAIDIVQ /" + std::to_string(field(r.dckcfgr1, 8, 5) + 1U));
      }
      if (select == 1) {
        return selected("PLLI2S Q", to, selection, "PLLI2SDIVQ /" + std::to_string(field(r.dckcfgr1, 0, 5) + 1U));
      }
      return {"", to, ""};  // the external I2S_CKIN pin, not wired on this board
    }
    if (kernel == "LTDC") {
      return {"PLLSAI R", to, "PLLSAIDIVR /" + std::to_string(2U << field(r.dckcfgr1, 16, 2))};
    }
    if (kernel == "I2S") {
      return (r.cfgr & (1U << 23)) != 0 ? ClockEdge{"", to, ""} : selected("PLLI2S R", to, "I2SSRC");
    }
    if (kernel == "SPDIFRX") {
      return {"PLLI2S P", to, ""};  // no selection: SPDIFRX always takes PLLI2S P
    }
    if (kernel == "CLK48") {
      return selected((r.dckcfgr2 & (1U << 27)) != 0 ? "PLLSAI P" : "PLL Q", to, "CK48MSEL");
    }
    if (kernel == "SDMMC1") {
      return selected((r.dckcfgr2 & (1U << 28)) != 0 ? "SYSCLK" : "CLK48 kernel", to, "SDMMC1SEL");
    }
    static const std::array<const char*, 8> uarts{"USART1", "USART2", "USART3", "UART4",
                                                  "UART5",  "USART6", "UART7",  "UART8"};
    for (unsigned i = 0; i < uarts.size(); ++i) {
      if (kernel == uarts[i]) {
        const char* pclk = (i == 0 || i == 5) ? "PCLK2" : "PCLK1";
        const std::array<const char*, 4> sources{pclk, "SYSCLK", "HSI", "LSE"};
        return selected(sources[field(r.dckcfgr2, 2 * i, 2)], to, kernel + "SEL");
      }
    }
    for (unsigned i = 0; i < 4; ++i) {
      if (kernel == "I2C" + std::to_string(i + 1)) {
        const std::array<const char*, 4> sources{"PCLK1", "SYSCLK", "HSI", ""};
        const std::string from = sources[field(r.dckcfgr2, 16 + 2 * i, 2)];
        return from.empty() ? ClockEdge{"", to, ""} : selected(from, to, kernel + "SEL");
      }
    }
    if (kernel == "LPTIM1") {
      const std::array<const char*, 4> sources{"PCLK1", "LSI", "HSI", "LSE"};
      return selected(sources[field(r.dckcfgr2, 24, 2)], to, "LPTIM1SEL");
    }
    if (kernel == "CEC") {
      return (r.dckcfgr2 & (1U << 26)) != 0 ? selected("HSI", to, "CECSEL", "/488") : selected("LSE", to, "CECSEL");
    }
    if (kernel == "RTC") {
      switch (field(r.bdcr, 8, 2)) {
        case 1:
          return selected("LSE", to, "RTCSEL");
        case 2:
          return selected("LSI", to, "RTCSEL");
        case 3:
          return selected("HSE", to, "RTCSEL", "RTCPRE /" + std::to_string(field(r.cfgr, 16, 5)));
        default:
          return {"", to, ""};
      }
    }
    return {"", to, ""};
  };
  for (const auto& [kernel, hz] : tree.kernel_hz) {
    graph.nodes.push_back({kernel + " kernel", "kernel", hz});
    if (ClockEdge edge = source_of(kernel); !edge.from.empty()) {
      graph.edges.push_back(std::move(edge));
    }
  }
  return graph;
}

}  // namespace vboard
