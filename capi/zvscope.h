/* zvscope: IVI-C interface of the ZorvekScope driver for Zorvek oscilloscopes.
 *
 * Every function returns a ViStatus: VI_SUCCESS (0), a warning (positive) or
 * an error (negative). After a failure, zvscope_GetError gives the status and
 * a description of what failed; zvscope_error_message gives the generic text
 * of a status.
 *
 * Text buffers with a size parameter follow the IVI string rule: a null
 * buffer or a size of 0 writes nothing and the function returns the size the
 * text needs (its length plus 1); a negative size copies the whole text; a
 * positive size too small for the text copies size - 1 bytes and a
 * terminator and the function returns the size the text needs. Buffers
 * without a size parameter must hold at least 256 bytes.
 *
 * Repeated-capability arguments (Channel, RepCapIdentifier) name channels:
 * "C1" to "C8", math traces "F1", ..., memories "M1", ..., zooms "Z1", ...,
 * or virtual names; setters accept lists ("C1,C2") and ranges ("C1-C3").
 *
 * This header compiles as C and as C++. */
#ifndef ZVSCOPE_H
#define ZVSCOPE_H

#include "platform/visa/visatype.h"

#define ZVSCOPE_API __attribute__((visibility("default")))

#ifndef _VI_FUNC
#define _VI_FUNC
#endif

/* ===================================================================== status
 * Error codes are negative, warning codes positive. */

#define IVI_SUCCESS VI_SUCCESS

/* Bases of the IVI status ranges. */
#define IVI_ERROR_BASE ((ViStatus)0xBFFA0000u)
#define IVI_WARN_BASE ((ViStatus)0x3FFA0000u)
#define IVI_SHARED_COMPONENT_ERROR_BASE ((ViStatus)0xBFFA1000u)
#define IVI_CLASS_ERROR_BASE ((ViStatus)0xBFFA2000u)
#define IVI_CLASS_WARN_BASE ((ViStatus)0x3FFA2000u)
#define IVI_SPECIFIC_ERROR_BASE ((ViStatus)0xBFFA4000u)
#define IVI_SPECIFIC_WARN_BASE ((ViStatus)0x3FFA4000u)

/* IVI inherent errors. The guards let this header meet others that define
 * the same names with the same values. */
#ifndef IVI_ERROR_CANNOT_RECOVER
#define IVI_ERROR_CANNOT_RECOVER ((ViStatus)0xBFFA0000u)
#endif
#define IVI_ERROR_INSTRUMENT_STATUS ((ViStatus)0xBFFA0001u)
#define IVI_ERROR_CANNOT_OPEN_FILE ((ViStatus)0xBFFA0002u)
#define IVI_ERROR_READING_FILE ((ViStatus)0xBFFA0003u)
#define IVI_ERROR_WRITING_FILE ((ViStatus)0xBFFA0004u)
#define IVI_ERROR_INVALID_PATHNAME ((ViStatus)0xBFFA000Bu)
#define IVI_ERROR_INVALID_ATTRIBUTE ((ViStatus)0xBFFA000Cu)
#define IVI_ERROR_ATTR_NOT_WRITEABLE ((ViStatus)0xBFFA000Du)
#define IVI_ERROR_ATTR_NOT_READABLE ((ViStatus)0xBFFA000Eu)
#define IVI_ERROR_INVALID_VALUE ((ViStatus)0xBFFA0010u)
#define IVI_ERROR_FUNCTION_NOT_SUPPORTED ((ViStatus)0xBFFA0011u)
#define IVI_ERROR_ATTRIBUTE_NOT_SUPPORTED ((ViStatus)0xBFFA0012u)
#define IVI_ERROR_VALUE_NOT_SUPPORTED ((ViStatus)0xBFFA0013u)
#define IVI_ERROR_TYPES_DO_NOT_MATCH ((ViStatus)0xBFFA0015u)
#define IVI_ERROR_NOT_INITIALIZED ((ViStatus)0xBFFA001Du)
#define IVI_ERROR_UNKNOWN_CHANNEL_NAME ((ViStatus)0xBFFA0020u)
#define IVI_ERROR_TOO_MANY_OPEN_FILES ((ViStatus)0xBFFA0023u)
#define IVI_ERROR_CHANNEL_NAME_REQUIRED ((ViStatus)0xBFFA0044u)
#define IVI_ERROR_MISSING_OPTION_NAME ((ViStatus)0xBFFA0049u)
#define IVI_ERROR_MISSING_OPTION_VALUE ((ViStatus)0xBFFA004Au)
#define IVI_ERROR_BAD_OPTION_NAME ((ViStatus)0xBFFA004Bu)
#define IVI_ERROR_BAD_OPTION_VALUE ((ViStatus)0xBFFA004Cu)
#ifndef IVI_ERROR_OUT_OF_MEMORY
#define IVI_ERROR_OUT_OF_MEMORY ((ViStatus)0xBFFA0056u)
#endif
#define IVI_ERROR_OPERATION_PENDING ((ViStatus)0xBFFA0057u)
#ifndef IVI_ERROR_NULL_POINTER
#define IVI_ERROR_NULL_POINTER ((ViStatus)0xBFFA0058u)
#endif
#define IVI_ERROR_UNEXPECTED_RESPONSE ((ViStatus)0xBFFA0059u)
#define IVI_ERROR_FILE_NOT_FOUND ((ViStatus)0xBFFA005Bu)
#define IVI_ERROR_INVALID_FILE_FORMAT ((ViStatus)0xBFFA005Cu)
#define IVI_ERROR_STATUS_NOT_AVAILABLE ((ViStatus)0xBFFA005Du)
#define IVI_ERROR_ID_QUERY_FAILED ((ViStatus)0xBFFA005Eu)
#define IVI_ERROR_RESET_FAILED ((ViStatus)0xBFFA005Fu)
#define IVI_ERROR_RESOURCE_UNKNOWN ((ViStatus)0xBFFA0060u)
#define IVI_ERROR_CANNOT_CHANGE_SIMULATION_STATE ((ViStatus)0xBFFA0062u)
#define IVI_ERROR_INVALID_NUMBER_OF_LEVELS_IN_SELECTOR ((ViStatus)0xBFFA0063u)
#define IVI_ERROR_INVALID_RANGE_IN_SELECTOR ((ViStatus)0xBFFA0064u)
#define IVI_ERROR_UNKNOWN_NAME_IN_SELECTOR ((ViStatus)0xBFFA0065u)
#define IVI_ERROR_BADLY_FORMED_SELECTOR ((ViStatus)0xBFFA0066u)
#define IVI_ERROR_UNKNOWN_PHYSICAL_IDENTIFIER ((ViStatus)0xBFFA0067u)
/* The driver was initialised already (the IVI-C tables give this code no
 * name of its own). */
#define ZVSCOPE_ERROR_ALREADY_INITIALIZED ((ViStatus)0xBFFA0061u)

/* IVI inherent warnings. */
#define IVI_WARN_NSUP_ID_QUERY ((ViStatus)0x3FFA0065u)
#define IVI_WARN_NSUP_RESET ((ViStatus)0x3FFA0066u)
#define IVI_WARN_NSUP_SELF_TEST ((ViStatus)0x3FFA0067u)
#define IVI_WARN_NSUP_ERROR_QUERY ((ViStatus)0x3FFA0068u)
#define IVI_WARN_NSUP_REV_QUERY ((ViStatus)0x3FFA0069u)

/* Session support: the session handle is not (or no longer) valid. */
#ifndef IVI_ERROR_INVALID_SESSION_HANDLE
#define IVI_ERROR_INVALID_SESSION_HANDLE ((ViStatus)0xBFFA1190u)
#endif
/* zvscope_UnlockSession by a thread that does not hold the session lock. */
#ifndef VI_ERROR_SESN_NLOCKED
#define VI_ERROR_SESN_NLOCKED ((ViStatus)0xBFFF009Cu)
#endif

/* IviScope class errors and warning. */
#define IVISCOPE_ERROR_CHANNEL_NOT_ENABLED ((ViStatus)0xBFFA2001u)
#define IVISCOPE_ERROR_UNABLE_TO_PERFORM_MEASUREMENT ((ViStatus)0xBFFA2002u)
#define IVISCOPE_ERROR_MAX_TIME_EXCEEDED ((ViStatus)0xBFFA2003u)
#define IVISCOPE_ERROR_INVALID_ACQ_TYPE ((ViStatus)0xBFFA2004u)
#define IVISCOPE_WARN_INVALID_WFM_ELEMENT ((ViStatus)0x3FFA2001u)

/* Errors and warning of this driver. */
#define ZVSCOPE_ERROR_TRIGGER_TYPE_NOT_EDGE ((ViStatus)0xBFFA4001u)
#define ZVSCOPE_ERROR_TRIGGER_TYPE_NOT_AC_LINE ((ViStatus)0xBFFA4002u)
#define ZVSCOPE_ERROR_TRIGGER_TYPE_NOT_WIDTH ((ViStatus)0xBFFA4003u)
#define ZVSCOPE_ERROR_TRIGGER_TYPE_NOT_RUNT ((ViStatus)0xBFFA4004u)
#define ZVSCOPE_ERROR_TRIGGER_TYPE_NOT_GLITCH ((ViStatus)0xBFFA4005u)
#define ZVSCOPE_ERROR_TRIGGER_TYPE_NOT_TV ((ViStatus)0xBFFA4006u)
#define ZVSCOPE_ERROR_RECORD_LENGTH_TOO_SHORT ((ViStatus)0xBFFA4007u)
#define ZVSCOPE_WARN_MEASUREMENT ((ViStatus)0x3FFA4008u)
#define ZVSCOPE_ERROR_PERSONALITY_NOT_ACTIVE ((ViStatus)0xBFFA4211u)
#define ZVSCOPE_ERROR_PERSONALITY_NOT_INSTALLED ((ViStatus)0xBFFA4212u)
#define ZVSCOPE_ERROR_IO_GENERAL ((ViStatus)0xBFFA4214u)
#define ZVSCOPE_ERROR_IO_TIMEOUT ((ViStatus)0xBFFA4215u)
#define ZVSCOPE_ERROR_MODEL_NOT_SUPPORTED ((ViStatus)0xBFFA4216u)
#define ZVSCOPE_ERROR_WRAPPED_DRIVER ((ViStatus)0xBFFA4218u)
/* A failure without an IVI status of its own (a VISA or system failure, for
 * one); zvscope_GetError tells what failed. */
#define ZVSCOPE_ERROR_GENERAL_FAILURE ((ViStatus)0x80000000u)

/* ================================================================= attributes */

/* Bases of the IVI attribute ranges. */
#define IVI_ATTR_BASE 1000000
#define IVI_INHERENT_ATTR_BASE (IVI_ATTR_BASE + 50000)
#define IVI_SPECIFIC_ATTR_BASE (IVI_ATTR_BASE + 150000)
#define IVI_CLASS_ATTR_BASE (IVI_ATTR_BASE + 250000)

/* Inherent attributes. */
#define IVI_ATTR_RANGE_CHECK (IVI_INHERENT_ATTR_BASE + 2)                    /* ViBoolean, R/W */
#define IVI_ATTR_QUERY_INSTRUMENT_STATUS (IVI_INHERENT_ATTR_BASE + 3)        /* ViBoolean, R/W */
#define IVI_ATTR_CACHE (IVI_INHERENT_ATTR_BASE + 4)                          /* ViBoolean, R/W */
#define IVI_ATTR_SIMULATE (IVI_INHERENT_ATTR_BASE + 5)                       /* ViBoolean, R/W */
#define IVI_ATTR_RECORD_COERCIONS (IVI_INHERENT_ATTR_BASE + 6)               /* ViBoolean, R/W */
#define IVI_ATTR_DRIVER_SETUP (IVI_INHERENT_ATTR_BASE + 7)                   /* ViString, RO */
#define IVI_ATTR_INTERCHANGE_CHECK (IVI_INHERENT_ATTR_BASE + 21)             /* ViBoolean, R/W */
#define IVI_ATTR_CHANNEL_COUNT (IVI_INHERENT_ATTR_BASE + 203)                /* ViInt32, RO */
#define IVI_ATTR_SPECIFIC_DRIVER_PREFIX (IVI_INHERENT_ATTR_BASE + 302)       /* ViString, RO */
#define IVI_ATTR_IO_RESOURCE_DESCRIPTOR (IVI_INHERENT_ATTR_BASE + 304)       /* ViString, RO */
#define IVI_ATTR_LOGICAL_NAME (IVI_INHERENT_ATTR_BASE + 305)                 /* ViString, RO */
#define IVI_ATTR_SUPPORTED_INSTRUMENT_MODELS (IVI_INHERENT_ATTR_BASE + 327)  /* ViString, RO */
#define IVI_ATTR_GROUP_CAPABILITIES (IVI_INHERENT_ATTR_BASE + 401)           /* ViString, RO */
#define IVI_ATTR_INSTRUMENT_FIRMWARE_REVISION (IVI_INHERENT_ATTR_BASE + 510) /* ViString, RO */
#define IVI_ATTR_INSTRUMENT_MANUFACTURER (IVI_INHERENT_ATTR_BASE + 511)      /* ViString, RO */
#define IVI_ATTR_INSTRUMENT_MODEL (IVI_INHERENT_ATTR_BASE + 512)             /* ViString, RO */
#define IVI_ATTR_SPECIFIC_DRIVER_VENDOR (IVI_INHERENT_ATTR_BASE + 513)       /* ViString, RO */
#define IVI_ATTR_SPECIFIC_DRIVER_DESCRIPTION (IVI_INHERENT_ATTR_BASE + 514)  /* ViString, RO */
#define IVI_ATTR_SPECIFIC_DRIVER_CLASS_SPEC_MAJOR_VERSION (IVI_INHERENT_ATTR_BASE + 515) /* ViInt32, RO */
#define IVI_ATTR_SPECIFIC_DRIVER_CLASS_SPEC_MINOR_VERSION (IVI_INHERENT_ATTR_BASE + 516) /* ViInt32, RO */
#define IVI_ATTR_SPECIFIC_DRIVER_REVISION (IVI_INHERENT_ATTR_BASE + 551)     /* ViString, RO */

/* IviScope attributes; "channel" marks those that take a channel name. */
#define IVISCOPE_ATTR_VERTICAL_RANGE (IVI_CLASS_ATTR_BASE + 1)               /* ViReal64, R/W, channel */
#define IVISCOPE_ATTR_VERTICAL_OFFSET (IVI_CLASS_ATTR_BASE + 2)              /* ViReal64, R/W, channel */
#define IVISCOPE_ATTR_VERTICAL_COUPLING (IVI_CLASS_ATTR_BASE + 3)            /* ViInt32, R/W, channel */
#define IVISCOPE_ATTR_PROBE_ATTENUATION (IVI_CLASS_ATTR_BASE + 4)            /* ViReal64, R/W, channel */
#define IVISCOPE_ATTR_CHANNEL_ENABLED (IVI_CLASS_ATTR_BASE + 5)              /* ViBoolean, R/W, channel */
#define IVISCOPE_ATTR_MAX_INPUT_FREQUENCY (IVI_CLASS_ATTR_BASE + 6)          /* ViReal64, R/W, channel */
#define IVISCOPE_ATTR_HORZ_TIME_PER_RECORD (IVI_CLASS_ATTR_BASE + 7)         /* ViReal64, R/W */
#define IVISCOPE_ATTR_HORZ_RECORD_LENGTH (IVI_CLASS_ATTR_BASE + 8)           /* ViInt32, RO */
#define IVISCOPE_ATTR_HORZ_MIN_NUM_PTS (IVI_CLASS_ATTR_BASE + 9)             /* ViInt32, R/W */
#define IVISCOPE_ATTR_HORZ_SAMPLE_RATE (IVI_CLASS_ATTR_BASE + 10)            /* ViReal64, RO */
#define IVISCOPE_ATTR_TRIGGER_TYPE (IVI_CLASS_ATTR_BASE + 12)                /* ViInt32, R/W */
#define IVISCOPE_ATTR_TRIGGER_SOURCE (IVI_CLASS_ATTR_BASE + 13)              /* ViString, R/W */
#define IVISCOPE_ATTR_TRIGGER_COUPLING (IVI_CLASS_ATTR_BASE + 14)            /* ViInt32, R/W */
#define IVISCOPE_ATTR_TRIGGER_HOLDOFF (IVI_CLASS_ATTR_BASE + 16)             /* ViReal64, R/W */
#define IVISCOPE_ATTR_TRIGGER_LEVEL (IVI_CLASS_ATTR_BASE + 17)               /* ViReal64, R/W */
#define IVISCOPE_ATTR_TRIGGER_SLOPE (IVI_CLASS_ATTR_BASE + 18)               /* ViInt32, R/W */
#define IVISCOPE_ATTR_INTERPOLATION (IVI_CLASS_ATTR_BASE + 19)               /* ViInt32, R/W */
#define IVISCOPE_ATTR_ACQUISITION_TYPE (IVI_CLASS_ATTR_BASE + 101)           /* ViInt32, R/W */
#define IVISCOPE_ATTR_TRIGGER_MODIFIER (IVI_CLASS_ATTR_BASE + 102)           /* ViInt32, R/W */
#define IVISCOPE_ATTR_INPUT_IMPEDANCE (IVI_CLASS_ATTR_BASE + 103)            /* ViReal64, R/W, channel */
#define IVISCOPE_ATTR_NUM_AVERAGES (IVI_CLASS_ATTR_BASE + 104)               /* ViInt32, R/W */
#define IVISCOPE_ATTR_SAMPLE_MODE (IVI_CLASS_ATTR_BASE + 106)                /* ViInt32, RO */
#define IVISCOPE_ATTR_INITIATE_CONTINUOUS (IVI_CLASS_ATTR_BASE + 107)        /* ViBoolean, R/W */
#define IVISCOPE_ATTR_PROBE_SENSE_VALUE (IVI_CLASS_ATTR_BASE + 108)          /* ViReal64, RO, channel */
#define IVISCOPE_ATTR_ACQUISITION_START_TIME (IVI_CLASS_ATTR_BASE + 109)     /* ViReal64, R/W */
#define IVISCOPE_ATTR_TV_TRIGGER_SIGNAL_FORMAT (IVI_CLASS_ATTR_BASE + 201)   /* ViInt32, R/W */
#define IVISCOPE_ATTR_TV_TRIGGER_POLARITY (IVI_CLASS_ATTR_BASE + 204)        /* ViInt32, R/W */
#define IVISCOPE_ATTR_TV_TRIGGER_EVENT (IVI_CLASS_ATTR_BASE + 205)           /* ViInt32, R/W */
#define IVISCOPE_ATTR_TV_TRIGGER_LINE_NUMBER (IVI_CLASS_ATTR_BASE + 206)     /* ViInt32, R/W */
#define IVISCOPE_ATTR_RUNT_HIGH_THRESHOLD (IVI_CLASS_ATTR_BASE + 301)        /* ViReal64, R/W */
#define IVISCOPE_ATTR_RUNT_LOW_THRESHOLD (IVI_CLASS_ATTR_BASE + 302)         /* ViReal64, R/W */
#define IVISCOPE_ATTR_RUNT_POLARITY (IVI_CLASS_ATTR_BASE + 303)              /* ViInt32, R/W */
#define IVISCOPE_ATTR_GLITCH_WIDTH (IVI_CLASS_ATTR_BASE + 401)               /* ViReal64, R/W */
#define IVISCOPE_ATTR_GLITCH_POLARITY (IVI_CLASS_ATTR_BASE + 402)            /* ViInt32, R/W */
#define IVISCOPE_ATTR_GLITCH_CONDITION (IVI_CLASS_ATTR_BASE + 403)           /* ViInt32, R/W */
#define IVISCOPE_ATTR_WIDTH_LOW_THRESHOLD (IVI_CLASS_ATTR_BASE + 501)        /* ViReal64, R/W */
#define IVISCOPE_ATTR_WIDTH_HIGH_THRESHOLD (IVI_CLASS_ATTR_BASE + 502)       /* ViReal64, R/W */
#define IVISCOPE_ATTR_WIDTH_POLARITY (IVI_CLASS_ATTR_BASE + 503)             /* ViInt32, R/W */
#define IVISCOPE_ATTR_WIDTH_CONDITION (IVI_CLASS_ATTR_BASE + 504)            /* ViInt32, R/W */
#define IVISCOPE_ATTR_MEAS_HIGH_REF (IVI_CLASS_ATTR_BASE + 607)              /* ViReal64, R/W */
#define IVISCOPE_ATTR_MEAS_LOW_REF (IVI_CLASS_ATTR_BASE + 608)               /* ViReal64, R/W */
#define IVISCOPE_ATTR_MEAS_MID_REF (IVI_CLASS_ATTR_BASE + 609)               /* ViReal64, R/W */
#define IVISCOPE_ATTR_AC_LINE_TRIGGER_SLOPE (IVI_CLASS_ATTR_BASE + 701)      /* ViInt32, R/W */
#define IVISCOPE_ATTR_CHANNEL_COUNT IVI_ATTR_CHANNEL_COUNT                   /* ViInt32, RO */

/* Attributes of this driver. */
/* Input of a channel's multiplexer (ZVSCOPE_VAL_INPUT_...); the
 * repeated-capability argument is the channel name, taken as it is. */
#define ZVSCOPE_ATTR_ACTIVE_INPUT (IVI_SPECIFIC_ATTR_BASE + 1)               /* ViInt32, R/W */
#define ZVSCOPE_ATTR_DEFAULT_INPUT (IVI_SPECIFIC_ATTR_BASE + 2)              /* ViInt32, R/W */
/* The instrument's Hbx3 bandwidth-interleave switch, which combines inputs
 * into one channel of higher sample rate. */
#define ZVSCOPE_ATTR_HBX3_ACTIVE (IVI_SPECIFIC_ATTR_BASE + 4)                /* ViBoolean, R/W */
/* Accepted and ignored: a read leaves the caller's value as it is, a write
 * has no effect. */
#define ZVSCOPE_ATTR_NO_OP (IVI_SPECIFIC_ATTR_BASE + 5)                      /* ViBoolean, R/W */

/* ===================================================================== values */

/* IVISCOPE_ATTR_ACQUISITION_TYPE */
#define IVISCOPE_VAL_NORMAL 0
#define IVISCOPE_VAL_PEAK_DETECT 1
#define IVISCOPE_VAL_HI_RES 2
#define IVISCOPE_VAL_ENVELOPE 3
#define IVISCOPE_VAL_AVERAGE 4
#define IVISCOPE_VAL_ACQUISITION_TYPE_CLASS_EXT_BASE 100
#define IVISCOPE_VAL_ACQUISITION_TYPE_SPECIFIC_EXT_BASE 1000

/* IVISCOPE_ATTR_VERTICAL_COUPLING */
#define IVISCOPE_VAL_AC 0
#define IVISCOPE_VAL_DC 1
#define IVISCOPE_VAL_GND 2
#define IVISCOPE_VAL_VERTICAL_COUPLING_CLASS_EXT_BASE 100
#define IVISCOPE_VAL_VERTICAL_COUPLING_SPECIFIC_EXT_BASE 1000

/* IVISCOPE_ATTR_TRIGGER_COUPLING (also IVISCOPE_VAL_AC, IVISCOPE_VAL_DC) */
#define IVISCOPE_VAL_HF_REJECT 3
#define IVISCOPE_VAL_LF_REJECT 4
#define IVISCOPE_VAL_NOISE_REJECT 5
#define IVISCOPE_VAL_TRIGGER_COUPLING_CLASS_EXT_BASE 100
#define IVISCOPE_VAL_TRIGGER_COUPLING_SPECIFIC_EXT_BASE 1000

/* IVISCOPE_ATTR_PROBE_ATTENUATION: sense the probe's attenuation. */
#define IVISCOPE_VAL_PROBE_SENSE_ON (-1)

/* IVISCOPE_ATTR_TRIGGER_SLOPE */
#define IVISCOPE_VAL_NEGATIVE 0
#define IVISCOPE_VAL_POSITIVE 1

/* IVISCOPE_ATTR_TRIGGER_TYPE */
#define IVISCOPE_VAL_EDGE_TRIGGER 1
#define IVISCOPE_VAL_WIDTH_TRIGGER 2
#define IVISCOPE_VAL_RUNT_TRIGGER 3
#define IVISCOPE_VAL_GLITCH_TRIGGER 4
#define IVISCOPE_VAL_TV_TRIGGER 5
#define IVISCOPE_VAL_IMMEDIATE_TRIGGER 6
#define IVISCOPE_VAL_AC_LINE_TRIGGER 7
#define IVISCOPE_VAL_TRIGGER_TYPE_CLASS_EXT_BASE 200
#define IVISCOPE_VAL_TRIGGER_TYPE_SPECIFIC_EXT_BASE 1000

/* IVISCOPE_ATTR_TRIGGER_SOURCE: a channel name or the external input. */
#define IVISCOPE_VAL_EXTERNAL "VAL_EXTERNAL"

/* IVISCOPE_ATTR_INTERPOLATION */
#define IVISCOPE_VAL_NO_INTERPOLATION 1
#define IVISCOPE_VAL_SINE_X 2
#define IVISCOPE_VAL_LINEAR 3
#define IVISCOPE_VAL_INTERPOLATION_CLASS_EXT_BASE 100
#define IVISCOPE_VAL_INTERPOLATION_SPECIFIC_EXT_BASE 1000

/* IVISCOPE_ATTR_TV_TRIGGER_EVENT */
#define IVISCOPE_VAL_TV_EVENT_FIELD1 1
#define IVISCOPE_VAL_TV_EVENT_FIELD2 2
#define IVISCOPE_VAL_TV_EVENT_ANY_FIELD 3
#define IVISCOPE_VAL_TV_EVENT_ANY_LINE 4
#define IVISCOPE_VAL_TV_EVENT_LINE_NUMBER 5
#define IVISCOPE_VAL_TV_TRIGGER_EVENT_CLASS_EXT_BASE 100
#define IVISCOPE_VAL_TV_TRIGGER_EVENT_SPECIFIC_EXT_BASE 1000

/* IVISCOPE_ATTR_TV_TRIGGER_SIGNAL_FORMAT */
#define IVISCOPE_VAL_NTSC 1
#define IVISCOPE_VAL_PAL 2
#define IVISCOPE_VAL_SECAM 3
#define IVISCOPE_VAL_TV_TRIGGER_SIGNAL_FORMAT_CLASS_EXT_BASE 100
#define IVISCOPE_VAL_TV_TRIGGER_SIGNAL_FORMAT_SPECIFIC_EXT_BASE 1000

/* IVISCOPE_ATTR_TV_TRIGGER_POLARITY */
#define IVISCOPE_VAL_TV_POSITIVE 1
#define IVISCOPE_VAL_TV_NEGATIVE 2
#define IVISCOPE_VAL_TV_TRIGGER_POLARITY_CLASS_EXT_BASE 100
#define IVISCOPE_VAL_TV_TRIGGER_POLARITY_SPECIFIC_EXT_BASE 1000

/* IVISCOPE_ATTR_RUNT_POLARITY */
#define IVISCOPE_VAL_RUNT_POSITIVE 1
#define IVISCOPE_VAL_RUNT_NEGATIVE 2
#define IVISCOPE_VAL_RUNT_EITHER 3

/* IVISCOPE_ATTR_GLITCH_POLARITY */
#define IVISCOPE_VAL_GLITCH_POSITIVE 1
#define IVISCOPE_VAL_GLITCH_NEGATIVE 2
#define IVISCOPE_VAL_GLITCH_EITHER 3

/* IVISCOPE_ATTR_GLITCH_CONDITION */
#define IVISCOPE_VAL_GLITCH_LESS_THAN 1
#define IVISCOPE_VAL_GLITCH_GREATER_THAN 2

/* IVISCOPE_ATTR_WIDTH_POLARITY */
#define IVISCOPE_VAL_WIDTH_POSITIVE 1
#define IVISCOPE_VAL_WIDTH_NEGATIVE 2
#define IVISCOPE_VAL_WIDTH_EITHER 3

/* IVISCOPE_ATTR_WIDTH_CONDITION */
#define IVISCOPE_VAL_WIDTH_WITHIN 1
#define IVISCOPE_VAL_WIDTH_OUTSIDE 2

/* IVISCOPE_ATTR_AC_LINE_TRIGGER_SLOPE */
#define IVISCOPE_VAL_AC_LINE_POSITIVE 1
#define IVISCOPE_VAL_AC_LINE_NEGATIVE 2
#define IVISCOPE_VAL_AC_LINE_EITHER 3

/* IVISCOPE_ATTR_SAMPLE_MODE */
#define IVISCOPE_VAL_REAL_TIME 0
#define IVISCOPE_VAL_EQUIVALENT_TIME 1

/* IVISCOPE_ATTR_TRIGGER_MODIFIER */
#define IVISCOPE_VAL_NO_TRIGGER_MOD 1
#define IVISCOPE_VAL_AUTO 2
#define IVISCOPE_VAL_AUTO_LEVEL 3
#define IVISCOPE_VAL_TRIGGER_MODIFIER_CLASS_EXT_BASE 100
#define IVISCOPE_VAL_TRIGGER_MODIFIER_SPECIFIC_EXT_BASE 1000

/* MeasFunction of the waveform measurement functions */
#define IVISCOPE_VAL_RISE_TIME 0
#define IVISCOPE_VAL_FALL_TIME 1
#define IVISCOPE_VAL_FREQUENCY 2
#define IVISCOPE_VAL_PERIOD 3
#define IVISCOPE_VAL_VOLTAGE_RMS 4
#define IVISCOPE_VAL_VOLTAGE_PEAK_TO_PEAK 5
#define IVISCOPE_VAL_VOLTAGE_MAX 6
#define IVISCOPE_VAL_VOLTAGE_MIN 7
#define IVISCOPE_VAL_VOLTAGE_HIGH 8
#define IVISCOPE_VAL_VOLTAGE_LOW 9
#define IVISCOPE_VAL_VOLTAGE_AVERAGE 10
#define IVISCOPE_VAL_WIDTH_NEG 11
#define IVISCOPE_VAL_WIDTH_POS 12
#define IVISCOPE_VAL_DUTY_CYCLE_NEG 13
#define IVISCOPE_VAL_DUTY_CYCLE_POS 14
#define IVISCOPE_VAL_AMPLITUDE 15
#define IVISCOPE_VAL_VOLTAGE_CYCLE_RMS 16
#define IVISCOPE_VAL_VOLTAGE_CYCLE_AVERAGE 17
#define IVISCOPE_VAL_OVERSHOOT 18
#define IVISCOPE_VAL_PRESHOOT 19
#define IVISCOPE_VAL_MEAS_FUNCTION_CLASS_EXT_BASE 100
#define IVISCOPE_VAL_MEAS_FUNCTION_SPECIFIC_EXT_BASE 1000

/* MaxTimeMilliseconds of the read functions */
#define IVISCOPE_VAL_MAX_TIME_IMMEDIATE 0
#define IVISCOPE_VAL_MAX_TIME_INFINITE (-1)

/* Status of zvscope_AcquisitionStatus */
#define IVISCOPE_VAL_ACQ_COMPLETE 1
#define IVISCOPE_VAL_ACQ_IN_PROGRESS 0
#define IVISCOPE_VAL_ACQ_STATUS_UNKNOWN (-1)

/* ZVSCOPE_ATTR_ACTIVE_INPUT, ZVSCOPE_ATTR_DEFAULT_INPUT */
#define ZVSCOPE_VAL_INPUT_A 0
#define ZVSCOPE_VAL_INPUT_B 1

/* ================================================================== functions */

#ifdef __cplusplus
extern "C" {
#endif

/* ---- session */
/* Opens a session to the instrument named by ResourceName (a VISA resource
 * descriptor or a logical name). On failure *Vi is VI_NULL and
 * zvscope_GetError(VI_NULL, ...) on the same thread describes the failure. */
ZVSCOPE_API ViStatus _VI_FUNC zvscope_init(ViConstRsrc ResourceName, ViBoolean IdQuery, ViBoolean Reset, ViSession* Vi);
/* OptionString sets "Cache", "InterchangeCheck", "QueryInstrStatus",
 * "RangeCheck", "RecordCoercions" and "Simulate" ("Simulate=True") and, last,
 * "DriverSetup=" (instrument model, trace settings). */
ZVSCOPE_API ViStatus _VI_FUNC zvscope_InitWithOptions(ViConstRsrc ResourceName, ViBoolean IdQuery, ViBoolean Reset,
                                                      ViConstString OptionString, ViSession* Vi);
ZVSCOPE_API ViStatus _VI_FUNC zvscope_close(ViSession Vi);

/* ---- inherent functions */
ZVSCOPE_API ViStatus _VI_FUNC zvscope_reset(ViSession Vi);
ZVSCOPE_API ViStatus _VI_FUNC zvscope_ResetWithDefaults(ViSession Vi);
ZVSCOPE_API ViStatus _VI_FUNC zvscope_Disable(ViSession Vi);
ZVSCOPE_API ViStatus _VI_FUNC zvscope_InvalidateAllAttributes(ViSession Vi);
ZVSCOPE_API ViStatus _VI_FUNC zvscope_self_test(ViSession Vi, ViInt16* TestResult, ViChar TestMessage[]);
ZVSCOPE_API ViStatus _VI_FUNC zvscope_error_query(ViSession Vi, ViInt32* ErrorCode, ViChar ErrorMessage[]);
/* The generic text of a status; an empty text for a status without one. */
ZVSCOPE_API ViStatus _VI_FUNC zvscope_error_message(ViSession Vi, ViStatus ErrorCode, ViChar ErrorMessage[]);
ZVSCOPE_API ViStatus _VI_FUNC zvscope_revision_query(ViSession Vi, ViChar DriverRev[], ViChar InstrRev[]);
/* The first error (else the first warning) recorded since the last
 * zvscope_GetError or zvscope_ClearError, then cleared (a size of 0 reads
 * without clearing). Vi VI_NULL: the record of the calling thread. */
ZVSCOPE_API ViStatus _VI_FUNC zvscope_GetError(ViSession Vi, ViStatus* ErrorCode, ViInt32 ErrorDescriptionBufferSize,
                                               ViChar ErrorDescription[]);
ZVSCOPE_API ViStatus _VI_FUNC zvscope_ClearError(ViSession Vi);
ZVSCOPE_API ViStatus _VI_FUNC zvscope_GetNextCoercionRecord(ViSession Vi, ViInt32 CoercionRecordBufferSize,
                                                            ViChar CoercionRecord[]);
ZVSCOPE_API ViStatus _VI_FUNC zvscope_GetNextInterchangeWarning(ViSession Vi, ViInt32 InterchangeWarningBufferSize,
                                                                ViChar InterchangeWarning[]);
ZVSCOPE_API ViStatus _VI_FUNC zvscope_ClearInterchangeWarnings(ViSession Vi);
ZVSCOPE_API ViStatus _VI_FUNC zvscope_ResetInterchangeCheck(ViSession Vi);
/* The session lock, held across calls by the calling thread; nested locks
 * need as many unlocks. With a CallerHasLock flag (initialised to VI_FALSE)
 * the thread takes the lock once per flag. Unlocking a lock the thread does
 * not hold gives VI_ERROR_SESN_NLOCKED. */
ZVSCOPE_API ViStatus _VI_FUNC zvscope_LockSession(ViSession Vi, ViBoolean* CallerHasLock);
ZVSCOPE_API ViStatus _VI_FUNC zvscope_UnlockSession(ViSession Vi, ViBoolean* CallerHasLock);

/* ---- attributes by ID */
ZVSCOPE_API ViStatus _VI_FUNC zvscope_GetAttributeViInt32(ViSession Vi, ViConstString RepCapIdentifier,
                                                          ViAttr AttributeID, ViInt32* AttributeValue);
ZVSCOPE_API ViStatus _VI_FUNC zvscope_GetAttributeViInt64(ViSession Vi, ViConstString RepCapIdentifier,
                                                          ViAttr AttributeID, ViInt64* AttributeValue);
ZVSCOPE_API ViStatus _VI_FUNC zvscope_GetAttributeViReal64(ViSession Vi, ViConstString RepCapIdentifier,
                                                           ViAttr AttributeID, ViReal64* AttributeValue);
ZVSCOPE_API ViStatus _VI_FUNC zvscope_GetAttributeViBoolean(ViSession Vi, ViConstString RepCapIdentifier,
                                                            ViAttr AttributeID, ViBoolean* AttributeValue);
ZVSCOPE_API ViStatus _VI_FUNC zvscope_GetAttributeViSession(ViSession Vi, ViConstString RepCapIdentifier,
                                                            ViAttr AttributeID, ViSession* AttributeValue);
ZVSCOPE_API ViStatus _VI_FUNC zvscope_GetAttributeViString(ViSession Vi, ViConstString RepCapIdentifier,
                                                           ViAttr AttributeID, ViInt32 AttributeValueBufferSize,
                                                           ViChar AttributeValue[]);
ZVSCOPE_API ViStatus _VI_FUNC zvscope_SetAttributeViInt32(ViSession Vi, ViConstString RepCapIdentifier,
                                                          ViAttr AttributeID, ViInt32 AttributeValue);
ZVSCOPE_API ViStatus _VI_FUNC zvscope_SetAttributeViInt64(ViSession Vi, ViConstString RepCapIdentifier,
                                                          ViAttr AttributeID, ViInt64 AttributeValue);
ZVSCOPE_API ViStatus _VI_FUNC zvscope_SetAttributeViReal64(ViSession Vi, ViConstString RepCapIdentifier,
                                                           ViAttr AttributeID, ViReal64 AttributeValue);
ZVSCOPE_API ViStatus _VI_FUNC zvscope_SetAttributeViBoolean(ViSession Vi, ViConstString RepCapIdentifier,
                                                            ViAttr AttributeID, ViBoolean AttributeValue);
ZVSCOPE_API ViStatus _VI_FUNC zvscope_SetAttributeViSession(ViSession Vi, ViConstString RepCapIdentifier,
                                                            ViAttr AttributeID, ViSession AttributeValue);
ZVSCOPE_API ViStatus _VI_FUNC zvscope_SetAttributeViString(ViSession Vi, ViConstString RepCapIdentifier,
                                                           ViAttr AttributeID, ViConstString AttributeValue);

/* ---- acquisition */
ZVSCOPE_API ViStatus _VI_FUNC zvscope_ConfigureAcquisitionType(ViSession Vi, ViInt32 AcquisitionType);
ZVSCOPE_API ViStatus _VI_FUNC zvscope_ConfigureAcquisitionRecord(ViSession Vi, ViReal64 TimePerRecord,
                                                                 ViInt32 MinNumPts, ViReal64 AcquisitionStartTime);
ZVSCOPE_API ViStatus _VI_FUNC zvscope_ActualRecordLength(ViSession Vi, ViInt32* ActualRecordLength);
ZVSCOPE_API ViStatus _VI_FUNC zvscope_SampleRate(ViSession Vi, ViReal64* SampleRate);
ZVSCOPE_API ViStatus _VI_FUNC zvscope_SampleMode(ViSession Vi, ViInt32* SampleMode);
ZVSCOPE_API ViStatus _VI_FUNC zvscope_ConfigureInterpolation(ViSession Vi, ViInt32 Interpolation);
ZVSCOPE_API ViStatus _VI_FUNC zvscope_ConfigureNumAverages(ViSession Vi, ViInt32 NumberOfAverages);
ZVSCOPE_API ViStatus _VI_FUNC zvscope_ConfigureInitiateContinuous(ViSession Vi, ViBoolean ContinuousAcquisition);

/* ---- channels */
ZVSCOPE_API ViStatus _VI_FUNC zvscope_ConfigureChannel(ViSession Vi, ViConstString Channel, ViReal64 Range,
                                                       ViReal64 Offset, ViInt32 Coupling, ViReal64 ProbeAttenuation,
                                                       ViBoolean Enabled);
ZVSCOPE_API ViStatus _VI_FUNC zvscope_ConfigureChanCharacteristics(ViSession Vi, ViConstString Channel,
                                                                   ViReal64 InputImpedance,
                                                                   ViReal64 InputFrequencyMax);
ZVSCOPE_API ViStatus _VI_FUNC zvscope_GetChannelName(ViSession Vi, ViInt32 Index, ViInt32 NameBufferSize,
                                                     ViChar Name[]);
ZVSCOPE_API ViStatus _VI_FUNC zvscope_AutoProbeSenseValue(ViSession Vi, ViConstString Channel,
                                                          ViReal64* AutoProbeSenseValue);

/* ---- trigger */
ZVSCOPE_API ViStatus _VI_FUNC zvscope_ConfigureTrigger(ViSession Vi, ViInt32 Type, ViReal64 Holdoff);
ZVSCOPE_API ViStatus _VI_FUNC zvscope_ConfigureTriggerCoupling(ViSession Vi, ViInt32 Coupling);
ZVSCOPE_API ViStatus _VI_FUNC zvscope_ConfigureTriggerModifier(ViSession Vi, ViInt32 TriggerModifier);
ZVSCOPE_API ViStatus _VI_FUNC zvscope_ConfigureEdgeTriggerSource(ViSession Vi, ViConstString Source, ViReal64 Level,
                                                                 ViInt32 Slope);
ZVSCOPE_API ViStatus _VI_FUNC zvscope_ConfigureGlitchTriggerSource(ViSession Vi, ViConstString Source,
                                                                   ViReal64 Level, ViReal64 Width, ViInt32 polarity,
                                                                   ViInt32 condition);
ZVSCOPE_API ViStatus _VI_FUNC zvscope_ConfigureRuntTriggerSource(ViSession Vi, ViConstString Source,
                                                                 ViReal64 ThresholdLow, ViReal64 ThresholdHigh,
                                                                 ViInt32 polarity);
ZVSCOPE_API ViStatus _VI_FUNC zvscope_ConfigureTVTriggerSource(ViSession Vi, ViConstString Source,
                                                               ViInt32 SignalFormat, ViInt32 Event, ViInt32 polarity);
ZVSCOPE_API ViStatus _VI_FUNC zvscope_ConfigureTVTriggerLineNumber(ViSession Vi, ViInt32 LineNumber);
ZVSCOPE_API ViStatus _VI_FUNC zvscope_ConfigureWidthTriggerSource(ViSession Vi, ViConstString Source,
                                                                  ViReal64 Level, ViReal64 ThresholdLow,
                                                                  ViReal64 ThresholdHigh, ViInt32 polarity,
                                                                  ViInt32 condition);
ZVSCOPE_API ViStatus _VI_FUNC zvscope_ConfigureAcLineTriggerSlope(ViSession Vi, ViInt32 ACLineSlope);

/* ---- measurements */
ZVSCOPE_API ViStatus _VI_FUNC zvscope_ConfigureRefLevels(ViSession Vi, ViReal64 Low, ViReal64 Mid, ViReal64 High);
ZVSCOPE_API ViStatus _VI_FUNC zvscope_AutoSetup(ViSession Vi);
ZVSCOPE_API ViStatus _VI_FUNC zvscope_InitiateAcquisition(ViSession Vi);
ZVSCOPE_API ViStatus _VI_FUNC zvscope_Abort(ViSession Vi);
ZVSCOPE_API ViStatus _VI_FUNC zvscope_AcquisitionStatus(ViSession Vi, ViInt32* Status);
ZVSCOPE_API ViStatus _VI_FUNC zvscope_IsInvalidWfmElement(ViSession Vi, ViReal64 Element, ViBoolean* IsInvalid);

/* ---- waveforms: the first channel that Channel names; WaveformSize is the
 * number of elements the array holds, *ActualPoints the number written. */
ZVSCOPE_API ViStatus _VI_FUNC zvscope_ReadWaveform(ViSession Vi, ViConstString Channel, ViInt32 WaveformSize,
                                                   ViInt32 MaxTimeMilliseconds, ViReal64 WaveformArray[],
                                                   ViInt32* ActualPoints, ViReal64* InitialX, ViReal64* XIncrement);
ZVSCOPE_API ViStatus _VI_FUNC zvscope_FetchWaveform(ViSession Vi, ViConstString Channel, ViInt32 WaveformSize,
                                                    ViReal64 WaveformArray[], ViInt32* ActualPoints,
                                                    ViReal64* InitialX, ViReal64* XIncrement);
ZVSCOPE_API ViStatus _VI_FUNC zvscope_ReadMinMaxWaveform(ViSession Vi, ViConstString Channel, ViInt32 WaveformSize,
                                                         ViInt32 MaxTimeMilliseconds, ViReal64 MinWaveform[],
                                                         ViReal64 MaxWaveform[], ViInt32* ActualPoints,
                                                         ViReal64* InitialX, ViReal64* XIncrement);
ZVSCOPE_API ViStatus _VI_FUNC zvscope_FetchMinMaxWaveform(ViSession Vi, ViConstString Channel, ViInt32 WaveformSize,
                                                          ViReal64 MinWaveform[], ViReal64 MaxWaveform[],
                                                          ViInt32* ActualPoints, ViReal64* InitialX,
                                                          ViReal64* XIncrement);
ZVSCOPE_API ViStatus _VI_FUNC zvscope_ReadWaveformMeasurement(ViSession Vi, ViConstString Channel,
                                                              ViInt32 MeasFunction, ViInt32 MaxTimeMilliseconds,
                                                              ViReal64* Measurement);
ZVSCOPE_API ViStatus _VI_FUNC zvscope_FetchWaveformMeasurement(ViSession Vi, ViConstString Channel,
                                                               ViInt32 MeasFunction, ViReal64* Measurement);

/* ---- direct I/O */
ZVSCOPE_API ViStatus _VI_FUNC zvscope_WriteString(ViSession Vi, ViConstString Data);
/* Reads at most BufferSize characters of the instrument's reply. */
ZVSCOPE_API ViStatus _VI_FUNC zvscope_ReadString(ViSession Vi, ViInt32 MaxTimeMilliseconds, ViInt32 BufferSize,
                                                 ViChar Buffer[]);

#ifdef __cplusplus
}
#endif

#endif /* ZVSCOPE_H */
