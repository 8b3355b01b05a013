#!/usr/bin/env python3
"""A minimal bot for the arena: turns toward the nearest ship and fires.

Usage: bot.py HOST PORT NAME
"""
import json
import math
import socket
import sys


def wrapped(delta):
    """The shortest way across the field's wrap (it spans -1 to 1)."""
    return (delta + 1) % 2 - 1


def decide(state):
    """The commands for one state: a list of command words."""
    me = state["Gamestate"]["You"]
    others = state["Gamestate"]["Others"]
    if me is None or not others:
        return []
    target = min(others, key=lambda ship: math.hypot(wrapped(ship["X"] - me["X"]),
                                                     wrapped(ship["Y"] - me["Y"])))
    wanted = math.atan2(wrapped(target["Y"] - me["Y"]), wrapped(target["X"] - me["X"]))
    nose = me["Rotation"] + math.pi  # missiles fly and thrust pushes this way
    turn = math.remainder(wanted - nose, math.tau)
    commands = ["LEFT" if turn > 0 else "RIGHT"] if abs(turn) > 0.15 else ["MISSILE"]
    # Keep moving, but not into the well at the centre.
    speed = math.hypot(me["VelocityX"], me["VelocityY"])
    if speed < 0.01 and math.hypot(me["X"], me["Y"]) > 0.4:
        commands.append("ACCELERATE")
    return commands


def main():
    host, port, name = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    with socket.create_connection((host, port)) as connection:
        try:
            connection.sendall(f"NAME {name}\n".encode())
            for line in connection.makefile("r", encoding="utf-8"):
                commands = decide(json.loads(line))
                if commands:
                    connection.sendall("".join(c + "\n" for c in commands).encode())
        except (BrokenPipeError, ConnectionResetError):
            pass  # the server closed the connection while we wrote: the game is over


if __name__ == "__main__":
    main()
