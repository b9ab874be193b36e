# The firmware image: start-up, the system's sources, our HAL and our DSP kit, laid out by the linker script.
add_subdirectory(platform/dsp)

# Layers, each seeing only itself and what is below it: the register map includes nothing of ours, the HAL
# only the register map, the system's own sources the HAL and the DSP kit.
add_library(device INTERFACE)
target_include_directories(device INTERFACE ${CMAKE_SOURCE_DIR}/platform/device)

file(GLOB HAL_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/platform/hal/*.cpp)
add_library(hal OBJECT ${HAL_SOURCES})
target_include_directories(hal PUBLIC ${CMAKE_SOURCE_DIR}/platform/hal)
target_link_libraries(hal PUBLIC device)

file(GLOB FIRMWARE_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/startup/*.s
  ${CMAKE_SOURCE_DIR}/Src/*.cpp)

set(LINKER_SCRIPT ${CMAKE_SOURCE_DIR}/startup/stm32f746xx_flash.ld)

add_executable(firmware ${FIRMWARE_SOURCES} $<TARGET_OBJECTS:hal>)
set_target_properties(firmware PROPERTIES SUFFIX ".elf" LINK_DEPENDS ${LINKER_SCRIPT})
target_include_directories(firmware PRIVATE ${CMAKE_SOURCE_DIR}/include)
target_link_libraries(firmware PRIVATE hal dsp)
target_link_options(firmware PRIVATE
  -T${LINKER_SCRIPT}
  -Wl,-Map=${CMAKE_BINARY_DIR}/firmware.map,--cref
  -Wl,--print-memory-usage)

add_custom_command(TARGET firmware POST_BUILD
  COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:firmware> ${CMAKE_BINARY_DIR}/firmware.bin
  COMMAND ${CMAKE_OBJCOPY} -O ihex $<TARGET_FILE:firmware> ${CMAKE_BINARY_DIR}/firmware.hex
  COMMAND ${CMAKE_SIZE} --format=berkeley $<TARGET_FILE:firmware>
  COMMENT "Image: firmware.elf, firmware.bin, firmware.hex, firmware.map")
