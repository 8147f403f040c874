/* Clock tree set-up: 168 MHz from the 8 MHz crystal through the main PLL. */
#ifndef LARKSPUR_SYSTEM_STM32F4XX_H
#define LARKSPUR_SYSTEM_STM32F4XX_H

#ifdef __cplusplus
extern "C" {
#endif

/* Called first by main. If the crystal does not start, returns silently and
 * leaves the chip on the 16 MHz internal oscillator. */
void SystemInit(void);

#ifdef __cplusplus
}
#endif

#endif
