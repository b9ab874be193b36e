// Our HAL's timer driver on plain memory mapped at the chip's own register addresses: what each configuration
// call writes for each kind of timer, and what it refuses. Plain memory keeps whatever the driver writes, so a
// bit the driver should have left alone shows up.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "hal_host.hpp"
#include "stm32f7xx_hal_tim.h"

namespace tim_hal {
namespace {

constexpr uintptr_t kRegisterWindow = APB1PERIPH_BASE;
// 0x20000 bytes from the APB1 base take in APB1 at 0x40000000 and APB2 at 0x40010000, so TIM1 on
// APB2 is covered as well as TIM2 on APB1.
constexpr size_t kRegisterWindowSize = 0x20000;  // APB1 and APB2: every timer

class TimHal : public ::testing::Test {
 protected:
  // Runs once for each suite, so the plain tests and the parameterised suite derived from this
  // fixture each map and unmap the window themselves.
  static void SetUpTestSuite() {
    ASSERT_TRUE(RegisterWindow::map(kRegisterWindow, kRegisterWindowSize))
        << "the register window is taken on this host";
  }
  static void TearDownTestSuite() { RegisterWindow::unmap(); }
  // Clears all registers before each test, since the expected values are whole register contents
  // and a bit left by an earlier test would break them.
  void SetUp() override { std::memset(reinterpret_cast<void*>(kRegisterWindow), 0, kRegisterWindowSize); }

  // Sets the state to ready by hand so that a configuration call can be tested without an init
  // call, which would write registers of its own. The other fields are zero, so the lock is free.
  static TIM_HandleTypeDef ready_handle(TIM_TypeDef* instance) {
    TIM_HandleTypeDef handle{};
    handle.Instance = instance;
    handle.State = HAL_TIM_STATE_READY;
    return handle;
  }
  // A record whose every field holds all ones except the ones set after.
  static TIM_OC_InitTypeDef pwm_record() {
    TIM_OC_InitTypeDef record;
    // With all ones in the fields not set below, a driver that applies one of them to a timer
    // lacking the feature leaves visible bits; zeros would hide it.
    std::memset(&record, 0xFF, sizeof record);
    record.OCMode = TIM_OCMODE_PWM1;
    record.Pulse = 0x1234;
    record.OCPolarity = TIM_OCPOLARITY_HIGH;
    record.OCFastMode = TIM_OCFAST_DISABLE;
    return record;
  }
};

// One call and the complete register contents expected after it. Refused cases expect zero
// throughout, which proves that the refusal came before any write.
struct ChannelCase {
  const char* name;
  TIM_TypeDef* instance;
  uint32_t channel;
  HAL_StatusTypeDef status;
  uint32_t ccmr1, ccmr2, ccer, cr2;
};

class PwmChannel : public TimHal, public ::testing::WithParamInterface<ChannelCase> {};

// The record's unread fields hold all ones: OCNPolarity and the idle states reach CCER and CR2 on TIM1 only.
TEST_P(PwmChannel, ProgramsTheChannelItsTimerHas) {
  const ChannelCase& c = GetParam();
  TIM_HandleTypeDef handle = ready_handle(c.instance);
  TIM_OC_InitTypeDef record = pwm_record();
  EXPECT_EQ(HAL_TIM_PWM_ConfigChannel(&handle, &record, c.channel), c.status);
  EXPECT_EQ(c.instance->CCMR1, c.ccmr1);
  EXPECT_EQ(c.instance->CCMR2, c.ccmr2);
  EXPECT_EQ(c.instance->CCER, c.ccer);
  EXPECT_EQ(c.instance->CR2, c.cr2);
  if (c.status == HAL_OK) {
    // The channel constants step by 4 and CCR1 to CCR4 are consecutive words, so TIM_CHANNEL_4,
    // which is 12, gives index 3 and thus CCR4.
    EXPECT_EQ((&c.instance->CCR1)[c.channel / 4], 0x1234u);
  }
  // Holds for refused channels too: an error return that kept the lock would make later
  // configuration calls return busy.
  EXPECT_EQ(handle.Lock, HAL_UNLOCKED);
}

// 0x68 is mode 110 in bits 6 to 4 plus the preload bit 3. Channels 2 and 4 use the upper byte of
// their CCMR register, hence 0x6800. CCER has no enable bit in any case, because configuring a
// channel does not start it.
INSTANTIATE_TEST_SUITE_P(Timers, PwmChannel,
                         ::testing::Values(
                             // PWM 1 with preload; complementary polarity CC1NP, idle states OIS1 and OIS1N.
                             ChannelCase{"Tim1Channel1", TIM1, TIM_CHANNEL_1, HAL_OK, 0x68, 0, 0x8, 0x300},
                             ChannelCase{"Tim2Channel1", TIM2, TIM_CHANNEL_1, HAL_OK, 0x68, 0, 0, 0},
                             ChannelCase{"Tim5Channel4", TIM5, TIM_CHANNEL_4, HAL_OK, 0, 0x6800, 0, 0},
                             ChannelCase{"Tim12Channel2", TIM12, TIM_CHANNEL_2, HAL_OK, 0x6800, 0, 0, 0},
                             ChannelCase{"Tim12HasNoChannel3", TIM12, TIM_CHANNEL_3, HAL_ERROR, 0, 0, 0, 0},
                             ChannelCase{"Tim6HasNoChannel", TIM6, TIM_CHANNEL_1, HAL_ERROR, 0, 0, 0, 0},
                             ChannelCase{"NotAChannelNumber", TIM2, 0x2, HAL_ERROR, 0, 0, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TimHal, BreakAndDeadTimeOnlyOnTheAdvancedTimers) {
  TIM_BreakDeadTimeConfigTypeDef record{};
  record.BreakPolarity = TIM_BREAKPOLARITY_HIGH;
  record.Break2Polarity = TIM_BREAK2POLARITY_HIGH;
  record.BreakFilter = 3;
  record.DeadTime = 0x42;
  TIM_HandleTypeDef tim1 = ready_handle(TIM1);
  EXPECT_EQ(HAL_TIMEx_ConfigBreakDeadTime(&tim1, &record), HAL_OK);
  // BK2P is bit 25, a filter of 3 in bits 19 to 16 gives 0x30000, BKP is bit 13, and the dead time
  // fills the low byte with 0x42.
  EXPECT_EQ(TIM1->BDTR, 0x02032042u) << "BK2P, BKF 3, BKP, DTG";
  TIM_HandleTypeDef tim2 = ready_handle(TIM2);
  EXPECT_EQ(HAL_TIMEx_ConfigBreakDeadTime(&tim2, &record), HAL_ERROR);
  // TIM2 has no such register, but plain memory would keep a stray write to its address.
  EXPECT_EQ(TIM2->BDTR, 0u);
  EXPECT_EQ(tim2.Lock, HAL_UNLOCKED);
}

TEST_F(TimHal, MasterConfigurationByCapability) {
  TIM_MasterConfigTypeDef record;
  // The TRGO2 selection stays all ones, so writing it on TIM2 would set bits 23 to 20 of CR2 and
  // fail the comparison with 0x20.
  std::memset(&record, 0xFF, sizeof record);
  record.MasterOutputTrigger = TIM_TRGO_UPDATE;
  record.MasterSlaveMode = TIM_MASTERSLAVEMODE_DISABLE;
  TIM_HandleTypeDef tim2 = ready_handle(TIM2);
  EXPECT_EQ(HAL_TIMEx_MasterConfigSynchronization(&tim2, &record), HAL_OK);
  EXPECT_EQ(TIM2->CR2, 0x20u) << "MMS update; TRGO2 is TIM1/TIM8's";
  TIM_HandleTypeDef tim12 = ready_handle(TIM12);
  EXPECT_EQ(HAL_TIMEx_MasterConfigSynchronization(&tim12, &record), HAL_ERROR);
}

TEST_F(TimHal, ClockSourceByCapability) {
  TIM_ClockConfigTypeDef record{};
  record.ClockSource = TIM_CLOCKSOURCE_ETRMODE1;
  record.ClockPolarity = TIM_CLOCKPOLARITY_INVERTED;
  record.ClockFilter = 2;
  TIM2->SMCR = 0x7;  // a slave mode left from before
  TIM_HandleTypeDef tim2 = ready_handle(TIM2);
  EXPECT_EQ(HAL_TIM_ConfigClockSource(&tim2, &record), HAL_OK);
  // 0x8000 is the inverted polarity, 0x200 the filter, 0x70 the trigger selection and 0x7 the
  // slave mode.
  EXPECT_EQ(TIM2->SMCR, 0x8277u) << "ETP, ETF 2, TS ETRF, SMS external clock 1";
  TIM_HandleTypeDef tim12 = ready_handle(TIM12);
  EXPECT_EQ(HAL_TIM_ConfigClockSource(&tim12, &record), HAL_ERROR) << "TIM12 has no ETR input";
  record.ClockSource = TIM_CLOCKSOURCE_INTERNAL;
  EXPECT_EQ(HAL_TIM_ConfigClockSource(&tim2, &record), HAL_OK);
  // Going back to the internal clock has to clear the polarity, filter and trigger bits of the ETR
  // setup as well as the slave mode.
  EXPECT_EQ(TIM2->SMCR, 0u);
}

TEST_F(TimHal, ConfigurationCallsOnALockedHandleAreBusy) {
  // TIM1 has all the features configured below, so the lock is the only reason left for a refusal.
  TIM_HandleTypeDef handle = ready_handle(TIM1);
  handle.Lock = HAL_LOCKED;
  TIM_ClockConfigTypeDef clock{};
  clock.ClockSource = TIM_CLOCKSOURCE_INTERNAL;
  TIM_MasterConfigTypeDef master{};
  TIM_OC_InitTypeDef oc = pwm_record();
  TIM_BreakDeadTimeConfigTypeDef brk{};
  EXPECT_EQ(HAL_TIM_ConfigClockSource(&handle, &clock), HAL_BUSY);
  EXPECT_EQ(HAL_TIMEx_MasterConfigSynchronization(&handle, &master), HAL_BUSY);
  EXPECT_EQ(HAL_TIM_PWM_ConfigChannel(&handle, &oc, TIM_CHANNEL_1), HAL_BUSY);
  EXPECT_EQ(HAL_TIMEx_ConfigBreakDeadTime(&handle, &brk), HAL_BUSY);
  EXPECT_EQ(TIM1->CCMR1, 0u);
  // A busy call must leave the lock alone, since it belongs to whoever took it.
  EXPECT_EQ(handle.Lock, HAL_LOCKED);
}

// TIM12 has no counter direction and no repetition counter: the base init leaves DIR/CMS and RCR alone.
TEST_F(TimHal, BaseInitAppliesWhatTheTimerHas) {
  // Starts from a zeroed handle, not a ready one, because here the init call itself has to bring
  // the state to ready.
  TIM_HandleTypeDef tim12{};
  tim12.Instance = TIM12;
  tim12.Init.Prescaler = 7;
  tim12.Init.CounterMode = TIM_COUNTERMODE_DOWN;
  tim12.Init.Period = 99;
  tim12.Init.ClockDivision = TIM_CLOCKDIVISION_DIV2;
  tim12.Init.RepetitionCounter = 5;
  EXPECT_EQ(HAL_TIM_PWM_Init(&tim12), HAL_OK);
  EXPECT_EQ(TIM12->CR1, TIM_CLOCKDIVISION_DIV2);
  EXPECT_EQ(TIM12->PSC, 7u);
  EXPECT_EQ(TIM12->ARR, 99u);
  EXPECT_EQ(TIM12->RCR, 0u);
  EXPECT_EQ(tim12.State, HAL_TIM_STATE_READY);
  TIM_HandleTypeDef tim1{};
  tim1.Instance = TIM1;
  // The same settings on TIM1 show the difference: down-counting now reaches CR1 and the
  // repetition count 5 reaches RCR.
  tim1.Init = tim12.Init;
  EXPECT_EQ(HAL_TIM_Base_Init(&tim1), HAL_OK);
  EXPECT_EQ(TIM1->CR1, TIM_CLOCKDIVISION_DIV2 | TIM_COUNTERMODE_DOWN);
  EXPECT_EQ(TIM1->RCR, 5u);
  EXPECT_EQ(HAL_TIM_PWM_Init(nullptr), HAL_ERROR);
}

}  // namespace
}  // namespace tim_hal
