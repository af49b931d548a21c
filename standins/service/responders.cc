// The stand-in's default answers: what the desktop client asks the service,
// and what a service in a plain state would report back.
#include <utility>

#include "base/safejson.h"
#include "standins/service/standinservice.h"

namespace standin {
namespace {

// The states the connect and disconnect flows pass through.
constexpr int kLoggedIn = 2;
// The connect flow reports this state first, whether or not the connect then fails.
constexpr int kConnecting = 4;
constexpr int kDisconnecting = 5;
constexpr int kConnected = 6;

// Each top-level member becomes one stored report under its name; "set" replaces a member and
// later answers use the new one.
const char kDefaultReports[] = R"({
  "report_connected_server": {
    "country": "de", "city": "frankfurt", "num": "12", "dc": "fra1",
    "displayName": "", "private": "no", "premium": "no", "selfHosted": "no",
    "torrent": "no", "residentialProxy": "no",
    "publicIP": ["203.0.113.10"], "dnsIP": ["10.64.0.1"]
  },
  "report_connection_settings": {
    "jumbo_packets": false, "encrypted": true, "allow_chacha_encryption": true,
    "algorithm": "RD", "startup_connect": false, "fixed_delay": 0,
    "transport_mode": "udp", "tcp_cca": "bbr",
    "forward_ports": [], "downstream_subnets": [],
    "perconn_encryption": false, "perconn_dscp_expose": {}, "parallel_sockets": {},
    "connection_secondary_speed_activation": 0.0,
    "connection_priority_overflow_treshold": 0.0,
    "packet_aggregation": false, "enable_default_route": true, "header_compress": false,
    "language": "en", "enable_automatic_priority": true,
    "ulp_report_interval_seconds": 60, "max_redundant": 2,
    "maximum_connect_retry": 3, "maximum_transport_retry": 3,
    "transport_rotation_minutes": 0, "packet_pool_size": "auto",
    "num_target_connections": {"upload": 2, "download": 2},
    "pep_enabled": false, "driver": 0, "disconnect_on_exit": false
  },
  "report_privacy_settings": {
    "killswitch": false, "dnsleak": true, "ipleak": true, "dns_addresses": [],
    "do_not_store_credentials": false, "request_to_disable_doh": false,
    "api_protection": true, "advanced_isp_stats": false, "app_analytics": false,
    "residential_proxy_enabled": false
  },
  "report_vendor_local_settings": {"theme": "dark"},
  "report_vendor_remote_settings": {},
  "report_networks": [
    {"guid": "{00000000-0000-0000-0000-000000000001}", "name": "Wired",
     "description": "Stand-in wired adapter", "connectionState": 1, "offline": false,
     "type": "Ethernet", "priority": 1, "workingPriority": 1,
     "rateLimit": {}, "limits": {}, "isp": "Example ISP", "ispType": "fixed"},
    {"guid": "{00000000-0000-0000-0000-000000000002}", "name": "Wireless",
     "description": "Stand-in wireless adapter", "connectionState": 1, "offline": false,
     "type": "Wi-Fi", "priority": 2, "workingPriority": 2, "ssid": "standin",
     "bssid": "02:00:00:00:00:01", "rateLimit": {}, "limits": {},
     "isp": "Example Mobile", "ispType": "mobile",
     "isp_stats": {"alerts": {"obstructed": {"value": false, "show_to_user": true}}}}
  ],
  "report_streaming_stats": {
    "bonding_mode": "RD", "streams": [],
    "badLoss": false, "badLatency": false, "badCpu": false, "badMemory": false
  },
  "report_networksharing_peer_status_change": {
    "peer_role": "client", "peerStatus": 1, "tunnelStatus": 1, "type": 0, "msg": ""
  },
  "report_networksharing_peer_pair_change": {
    "display_name": "Stand-in peer", "have_auth_token": true
  },
  "report_networkshare_auth_request": {
    "uuid": "5f0c7a1e-3b9d-4c2a-8e61-0d4b2f7a9c13", "display_name": "Stand-in peer",
    "have_auth_token": false
  },
  "report_networksharing_new_peer_available": {
    "uuid": "5f0c7a1e-3b9d-4c2a-8e61-0d4b2f7a9c13", "display_name": "Stand-in peer",
    "have_auth_token": true
  }
})";

// The same shape SetState broadcasts when it announces a state.
Json::Value StateMessage(int state) {
  Json::Value payload(Json::objectValue);
  payload["state"] = state;
  return MakeMessage("report_current_state", payload);
}

}  // namespace

std::map<std::string, Json::Value> DefaultReports() {
  Json::Value all;
  braidnet::json::parse(kDefaultReports, &all);
  std::map<std::string, Json::Value> reports;
  // Copies each member, so later changes to the service's reports leave this table untouched.
  for (const std::string& name : all.getMemberNames()) reports[name] = all[name];
  return reports;
}

// Each responder returns the messages to send; Loop frames them and sends them to every open
// client. Responders run without the service lock, so they may call state(), Report() and
// SetState(), which take it.
void StandinService::InstallDefaultResponders() {
  responders_["request_current_state"] = [this](const Json::Value&) {
    // Answers with whatever state is stored at that moment, including one set by "state N" or
    // --state.
    return std::vector<Json::Value>{StateMessage(state())};
  };
  // A stored login, connect or settings error (none by default) fails every
  // connect after the "CONNECTING" state; the state stays as it was.
  responders_["server_auto_connect"] = [this](const Json::Value&) {
    // The three errors are tried in this order and only the first stored one is reported, e.g.
    // with a login and a connect error stored only the login error goes out.
    for (const char* error : {"report_login_error", "report_connect_error", "report_settings_error"}) {
      const Json::Value payload = Report(error);
      if (!payload.isNull()) {
        // The last message repeats the unchanged state, e.g. from state 2: 4, the error, then 2
        // again.
        return std::vector<Json::Value>{StateMessage(kConnecting), MakeMessage(error, payload), StateMessage(state())};
      }
    }
    // Stored without announcing: the messages returned below carry the change, so no extra state
    // report is broadcast.
    SetState(kConnected, false);
    return std::vector<Json::Value>{StateMessage(kConnecting),
                                    MakeMessage("report_connected_server", Report("report_connected_server")),
                                    StateMessage(kConnected)};
  };
  responders_["server_disconnect"] = [this](const Json::Value&) {
    // Stores the logged-in state; clients see the disconnecting state first, then the logged-in
    // one.
    SetState(kLoggedIn, false);
    return std::vector<Json::Value>{StateMessage(kDisconnecting), StateMessage(kLoggedIn)};
  };
  // Every "request_X" below is answered with the stored "report_X".
  for (const char* topic : {"connected_server", "connection_settings", "privacy_settings",
                            "vendor_local_settings", "vendor_remote_settings", "networks", "streaming_stats"}) {
    // Each responder captures its own report name and reads the report at every call, so a later
    // "set" changes the answer.
    const std::string report = std::string("report_") + topic;
    responders_[std::string("request_") + topic] = [this, report](const Json::Value&) {
      return std::vector<Json::Value>{MakeMessage(report, Report(report))};
    };
  }
  // A pairing answer first reports the peer's status, stored under
  // "report_networksharing_peer_status_change". A nonzero "type" there is a
  // refusal and ends it; otherwise the pair change follows, built on the
  // stored "report_networksharing_peer_pair_change".
  responders_["allow_networksharing_pair"] = [this](const Json::Value& payload) {
    const std::string uuid = braidnet::json::getString(payload, "uuid");
    Json::Value status = Report("report_networksharing_peer_status_change");
    // A stored report that is not an object, such as one set to null, is replaced by an empty
    // object so the uuid can be added.
    if (!status.isObject()) status = Json::Value(Json::objectValue);
    status["uuid"] = uuid;
    std::vector<Json::Value> replies{MakeMessage("report_networksharing_peer_status_change", status)};
    // Any nonzero type returns the status alone: the pair change is not sent.
    if (braidnet::json::getInt(status, "type") != 0) return replies;
    Json::Value peer = Report("report_networksharing_peer_pair_change");
    if (!peer.isObject()) peer = Json::Value(Json::objectValue);
    peer["uuid"] = uuid;
    // Whether a token is held follows the request's "allow", whatever the stored report says.
    peer["have_auth_token"] = braidnet::json::getBool(payload, "allow");
    replies.push_back(MakeMessage("report_networksharing_peer_pair_change", peer));
    return replies;
  };
  // Statistics subscriptions are only recorded: the service does not answer
  // them.
  responders_["stat_subscribe"] = nullptr;
}

}  // namespace standin
