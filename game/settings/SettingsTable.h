#pragma once

// The one table of build settings: one line per setting, X(key, type, default, check, help).
//   type     String, Int, Float, Bool or List (comma-separated)
//   default  the text used when the file leaves it out; nullptr: required, the file must give it
//   check    a format rule on the typed text (a function in BuildSettings.cpp) or nullptr
// Each line also makes the typed accessor setting::<key>() and the name setting::key::<key>.
// clang-format off
#define QF_BUILD_SETTINGS(X) \
  /* Game server and its cipher. */ \
  X(server_base_url, String, nullptr, BaseUrl, "game server address: scheme, host and port, no trailing '/'") \
  X(aes_key, String, nullptr, AesKey, "AES-128 key of the request bodies: 16 ASCII letters and digits") \
  X(aes_iv, String, nullptr, AesIv, "AES-128-CBC initialisation vector: 16 decimal digits, also sent as 'iv'") \
  X(request_timeout_seconds, Int, "15", RequestTimeout, "give up a web request after this many seconds (1 to 600)") \
  X(connect_timeout_seconds, Int, "5", Timeout, "give up a web request whose connection is not made after this many seconds (0: the library's default)") \
  /* Ad mediation SDK. */ \
  X(ad_app_id, String, nullptr, Hex14, "ad SDK application id: 14 lowercase hex digits") \
  X(ad_app_key, String, nullptr, Hex32, "ad SDK application key: 32 lowercase hex digits") \
  X(ad_unit_rewarded, String, nullptr, Hex14, "ad unit of the rewarded video: 14 lowercase hex digits") \
  X(ad_unit_interstitial, String, nullptr, Hex14, "ad unit of the interstitial: 14 lowercase hex digits") \
  X(ad_unit_back_interstitial, String, nullptr, Hex14, "ad unit of the second interstitial (stands in for a missing video): 14 lowercase hex digits") \
  X(ad_unit_banner, String, nullptr, Hex14, "ad unit of the banner: 14 lowercase hex digits") \
  X(ad_unit_native, String, nullptr, Hex14, "ad unit of the native ad: 14 lowercase hex digits") \
  /* Analytics and attribution SDKs. */ \
  X(analytics_app_id, String, nullptr, Hex32, "analytics project id: 32 lowercase hex digits") \
  X(attribution_dev_key, String, nullptr, Id, "attribution SDK developer key") \
  X(attribution_app_id, String, nullptr, Id, "the app's id at the attribution SDK") \
  X(attribution_debug, Bool, "false", nullptr, "switch on the attribution SDK's debug mode") \
  /* Web pages and addresses. */ \
  X(privacy_url, String, nullptr, Url, "privacy policy page") \
  X(terms_url, String, nullptr, Url, "terms of service page") \
  X(store_url, String, nullptr, Url, "the game's store page, opened after a 4 or 5 star rating") \
  X(feedback_email, String, nullptr, Email, "address of the feedback e-mail") \
  X(product_name, String, "Quillfern", nullptr, "product name at the start of the feedback e-mail subject") \
  /* Advertising platform's user-action report. */ \
  X(adplatform_endpoint, String, nullptr, BaseUrl, "ad platform address; the report goes to it + /v1.1/user_actions/add (no trailing '/')") \
  X(adplatform_token, String, nullptr, Hex32, "ad platform access token: 32 lowercase hex digits") \
  X(adplatform_account_id, String, nullptr, Digits10, "advertiser account id: 10 decimal digits") \
  X(adplatform_user_action_set_id, String, nullptr, Digits10, "user-action set id: 10 decimal digits") \
  /* Day clock. */ \
  X(day_clock_sites, List, nullptr, UrlList, "web sites whose HTTP date header is the day clock: the first, then the fallback (comma-separated)") \
  /* Steering of the SDK stand-ins. */ \
  X(attribution_status, String, "Organic", AttributionStatus, "install attribution the stand-in reports: Organic or Non-organic") \
  X(attribution_delay_seconds, Float, "2", NonNegative, "seconds after start until the conversion data arrive") \
  X(ad_fill, Bool, "true", nullptr, "whether the ad stand-in has ads to give") \
  X(ad_load_delay_seconds, Float, "1", NonNegative, "seconds an ad load takes in the stand-in") \
  X(ad_video_seconds, Float, "15", Positive, "length of a stand-in video or interstitial countdown") \
  /* Rewarded videos confirmed server to server: the stand-in signs each reward with the secret the game server shares, and posts it to the callback address (empty: no callbacks). */ \
  X(ad_reward_callback_url, String, "", OptionalUrl, "address the ad network posts its signed reward callbacks to") \
  X(ad_reward_callback_secret, String, nullptr, Hex32, "key of the reward callbacks' HMAC-SHA256 signatures, shared with the game server: 32 lowercase hex digits") \
  /* The reference server's rules (the game does not read them). */ \
  X(server_reward_callback_max_age_seconds, Int, "600", NonNegative, "the server refuses a reward callback signed longer ago (or further ahead) than this") \
  X(server_unverified_packets_max, Int, "40", NonNegative, "red packets the server lets wait for their video's callback before it refuses a count") \
  X(server_cashout_daily_cap, Float, "2000", NonNegative, "most money one user may cash out in a day (0: no cap)") \
  X(server_accounts_per_device, Int, "3", NonNegative, "accounts the server makes for one device id (0: no cap)") \
  X(server_logins_per_minute_per_address, Int, "300", NonNegative, "logins the server takes from one address in a minute (0: no limit)") \
  X(server_logins_per_minute_per_openid, Int, "30", NonNegative, "logins the server takes for one openid in a minute (0: no limit)") \
  /* Fonts. */ \
  X(font_latin, String, "", nullptr, "font file for Latin text (empty: DejaVu Sans from Debian's fonts)") \
  X(font_cjk, String, "", nullptr, "font file for Chinese text (empty: WenQuanYi Micro Hei from Debian's fonts)") \
  /* end of the table */
// clang-format on
