# FFmpeg interfaces that newer builds have and Debian's 5.1 lacks. Each check becomes a compile
# definition on the core library, so the code takes the old road by feature, never by version.
include(CheckSymbolExists)
include(CheckStructHasMember)
include(CMakePushCheckState)
include(CheckCSourceCompiles)

cmake_push_check_state(RESET)
set(CMAKE_REQUIRED_INCLUDES ${FFMPEG_INCLUDE_DIRS})
set(CMAKE_REQUIRED_LIBRARIES ${FFMPEG_LINK_LIBRARIES})
set(CMAKE_REQUIRED_QUIET ON)

check_symbol_exists(avcodec_receive_frame_flags "libavcodec/avcodec.h" ZELKOR_HAVE_RECEIVE_FRAME_FLAGS)
check_symbol_exists(avformat_stream_group_create "libavformat/avformat.h" ZELKOR_HAVE_STREAM_GROUPS)
check_symbol_exists(AV_FRAME_FLAG_KEY "libavutil/frame.h" ZELKOR_HAVE_FRAME_FLAG_KEY)
check_symbol_exists(AV_PROFILE_UNKNOWN "libavcodec/defs.h" ZELKOR_HAVE_AV_PROFILE)
check_symbol_exists(sws_scale_frame "libswscale/swscale.h" ZELKOR_HAVE_SWS_SCALE_FRAME)
check_symbol_exists(sws_is_noop "libswscale/swscale.h" ZELKOR_HAVE_SWS_IS_NOOP)
check_struct_has_member("AVCodecParameters" coded_side_data "libavcodec/codec_par.h"
                        ZELKOR_HAVE_CODECPAR_SIDE_DATA LANGUAGE C)
check_struct_has_member("AVFrame" duration "libavutil/frame.h" ZELKOR_HAVE_FRAME_DURATION LANGUAGE C)
# An enumerator, not a macro: it takes a compile test.
check_c_source_compiles("#include <libavutil/pixfmt.h>\nint main(void) { return (int)AV_PIX_FMT_VUYA; }"
                        ZELKOR_HAVE_PIX_FMT_VUYA)
cmake_pop_check_state()

foreach(feature ZELKOR_HAVE_RECEIVE_FRAME_FLAGS ZELKOR_HAVE_STREAM_GROUPS ZELKOR_HAVE_FRAME_FLAG_KEY
        ZELKOR_HAVE_AV_PROFILE ZELKOR_HAVE_SWS_SCALE_FRAME ZELKOR_HAVE_SWS_IS_NOOP
        ZELKOR_HAVE_CODECPAR_SIDE_DATA ZELKOR_HAVE_FRAME_DURATION ZELKOR_HAVE_PIX_FMT_VUYA)
  if(${feature})
    target_compile_definitions(zelkor_core PUBLIC ${feature}=1)
  else()
    target_compile_definitions(zelkor_core PUBLIC ${feature}=0)
  endif()
endforeach()
