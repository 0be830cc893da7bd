#!/usr/bin/env bash
# What `meterling --print` does, as a shell pipeline: writes the usage request line to the tool
# (~/.local/bin/claude, run with the same arguments), picks the first control_response line with
# jq and prints the bar text with every segment, e.g. "S 42% · W 40% · F 3% · L 20%": session,
# week and the first model-scoped limit whose display name holds "fable" (ASCII letters in any
# case), truncated to whole percent, and the daily budget worked out from the week's figure and
# reset time (to the second).
# "-" for a figure it has not got; exit status 1 when no control_response came.
set -o pipefail
tool=${1:-$HOME/.local/bin/claude}
printf '%s\n' '{"type":"control_request","request_id":"1","request":{"subtype":"get_usage","skip_behaviors":true}}' |
    "$tool" -p --input-format stream-json --output-format stream-json --verbose \
        --no-session-persistence --strict-mcp-config --setting-sources "" 2>/dev/null |
    jq -R -n -r -e '
        def percent: if type == "object" and (.utilization | type) == "number"
            then .utilization | (if . < 0 then -(-. | floor) else floor end) else null end;
        def figure: if . == null then "-" else "\(.)%" end;
        def budget($week; $resets):
            if $week == null then null
            else (100 - $week) as $left
            | if $left <= 0 then 0
              elif ($resets | type) != "string" then null
              else ((($resets | sub("\\.[0-9]+"; "") | fromdateiso8601) - now) / 3600) as $hours
                | if $hours <= 0 then $left
                  else [$left, ($left * 24 / $hours - 1e-9 | ceil)] | min end
              end
            end;
        first(inputs | fromjson? | select(type == "object" and .type == "control_response"))
        | .response.response.rate_limits as $r
        | if ($r | type) != "object" then ["-", "-", "-", "-"]
          else ($r.seven_day | percent) as $week
            | [($r.five_hour | percent | figure), ($week | figure),
               ([($r.model_scoped // [])[]
                 | select(type == "object" and (.display_name | type) == "string"
                          and (.display_name | ascii_downcase | contains("fable")))][0]
                | percent | figure),
               (budget($week; $r.seven_day.resets_at?) | figure)]
          end
        | "S \(.[0]) · W \(.[1]) · F \(.[2]) · L \(.[3])"'
